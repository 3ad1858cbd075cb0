// The upload module over SFTP against a real asyncssh server on loopback: the archive
// arrives under its own name only whole (replacing one of an earlier run), and a store that
// broke off is continued from what the server holds.

#include "tests/support/Checks.h"
#include "tests/support/FtpTestHelpers.h"
#include "tests/support/SftpServer.h"
#include "tests/support/TestMain.h"
#include "tests/support/UploadWindow.h"
#include "upload/DMFtpData.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using TestSupport::RandomFile;
using TestSupport::SftpServer;

class TestDMFtpSftp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        const QString missing = SftpServer::missing();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
    }

    void delivery_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("earlierRun"); // the archive's name exists on the server
        QTest::addColumn<int>("retries");
        QTest::addColumn<QString>("error"); // empty: the upload must succeed
        QTest::addColumn<int>("continued"); // new attempts the module made

        const qint64 mb = 1024 * 1024;
        QTest::newRow("plain") << "" << 3 * mb << false << 3 << "" << 0;
        // Another file under the archive's name stays: the archive goes under "(2)".
        QTest::newRow("keeps another file of its name") << "" << 1 * mb << true << 3 << "" << 0;
        QTest::newRow("stalls once")
            << "stall-once-after:300000" << 2 * mb << false << 3 << "" << 1;
        QTest::newRow("cut three times")
            << "drop-after:1000000" << 3 * mb + 500000 << false << 3 << "" << 3;
        QTest::newRow("cut more often than retried")
            << "drop-after:1000000" << 6 * mb << true << 2 << "lost while storing" << 2;
    }

    void delivery()
    {
        QFETCH(QString, fault);
        QFETCH(qint64, size);
        QFETCH(bool, earlierRun);
        QFETCH(int, retries);
        QFETCH(QString, error);
        QFETCH(int, continued);

        SftpServer::Options options;
        options.fault = fault;
        SftpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QDir(server.root()).mkpath(QStringLiteral("incoming"));
        const QString name = QStringLiteral("M42 2012-09-22 21-05.zip");
        const QString taken = server.root() + QStringLiteral("/incoming/") + name;
        const QString arrived = server.root() + QStringLiteral("/incoming/") +
                                (earlierRun ? TDMFtp::NumberedName(name, 2) : name);
        if (earlierRun) {
            QFile old(taken);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("an archive of an earlier run");
        }
        QTemporaryDir local;
        RandomFile(local.filePath(name), size);

        TestSupport::UploadWindow w;
        {
            TDMFtp dm(&w.form, w.uploadError, w.bar, w.panel, &w.form);
            dm.Ftp.setProtocol(FtpProtocol::Sftp);
            dm.Ftp.setKnownHostsFiles({server.knownHostsFile()});
            w.prepare(dm, retries);
            TestSupport::SetAccount(dm.Ftp, server.hostPort(), server.user(), server.password());
            dm.Upload(local.filePath(name), QStringLiteral("incoming"));
        }
        qInfo().noquote() << w.uploadError;
        QCOMPARE(w.shown.filter(QStringLiteral("Trying again")).size(), continued);
        if (error.isEmpty()) {
            QVERIFY2(w.uploadError.isEmpty(), qPrintable(w.uploadError));
            QCOMPARE(TestSupport::Sha256(arrived), TestSupport::Sha256(local.filePath(name)));
            QCOMPARE(QDir(server.root() + QStringLiteral("/incoming"))
                         .entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden),
                     QStringList());
            QCOMPARE(w.panel->text(),
                     QStringLiteral("Upload OK: ") + local.filePath(name) + QStringLiteral(" to ") +
                         server.hostPort() + QStringLiteral("/incoming") +
                         (earlierRun
                              ? QStringLiteral(" as \"%1\"").arg(TDMFtp::NumberedName(name, 2))
                              : QString()));
            if (earlierRun)
                QCOMPARE(QFileInfo(taken).size(), qint64(28)); // "an archive of an earlier run"
        } else {
            QVERIFY2(w.uploadError.contains(error), qPrintable(w.uploadError));
            // Whatever went wrong, the archive's name holds no half archive: either nothing
            // or what an earlier run left there.
            QVERIFY(!QFile::exists(arrived) || QFileInfo(arrived).size() < 100);
        }
    }

    // Two runs store different archives of the same name into one folder at once: the
    // second starts once the first one's store has begun, and the first renames only after
    // the second has finished. Each writes a file of its own; the final name keeps the
    // archive renamed first, the other goes under "(2)", both whole, and no temporary file is
    // left.
    void sameNameAtOnce()
    {
        SftpServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const QString folder = server.root() + QStringLiteral("/incoming");
        QDir(folder).mkpath(QStringLiteral("."));
        const QString name = QStringLiteral("M42 2012-09-22 21-05.zip");
        QTemporaryDir first;
        QTemporaryDir second;
        RandomFile(first.filePath(name), 8 * 1024 * 1024);
        RandomFile(second.filePath(name), 2 * 1024 * 1024 + 7);

        TestSupport::UploadWindow w1;
        TestSupport::UploadWindow w2;
        TDMFtp dm1(&w1.form, w1.uploadError, w1.bar, w1.panel, &w1.form);
        TDMFtp dm2(&w2.form, w2.uploadError, w2.bar, w2.panel, &w2.form);
        for (TDMFtp* dm : {&dm1, &dm2}) {
            dm->Ftp.setProtocol(FtpProtocol::Sftp);
            dm->Ftp.setKnownHostsFiles({server.knownHostsFile()});
            TestSupport::SetAccount(dm->Ftp, server.hostPort(), server.user(), server.password());
        }
        w1.prepare(dm1, 0);
        w2.prepare(dm2, 0);
        const bool overlapped = TestSupport::UploadBothAtOnce(
            dm1, first.filePath(name), dm2, second.filePath(name), QStringLiteral("incoming"),
            [&] { return dm1.TotalBytes > 0; });
        QVERIFY(overlapped);
        QVERIFY2(w1.uploadError.isEmpty(), qPrintable(w1.uploadError));
        QVERIFY2(w2.uploadError.isEmpty(), qPrintable(w2.uploadError));
        QVERIFY(dm1.PartToken != dm2.PartToken);
        const QString numbered = TDMFtp::NumberedName(name, 2);
        QCOMPARE(dm2.DeliveredName, name);
        QCOMPARE(dm1.DeliveredName, numbered);
        QCOMPARE(TestSupport::Sha256(folder + u'/' + name),
                 TestSupport::Sha256(second.filePath(name)));
        QCOMPARE(TestSupport::Sha256(folder + u'/' + numbered),
                 TestSupport::Sha256(first.filePath(name)));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 (QStringList{numbered, name}));
    }
};

NEBULIFT_TEST_MAIN(TestDMFtpSftp)
#include "tst_dmftp_sftp.moc"
