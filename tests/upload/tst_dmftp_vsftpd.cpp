// Uploads to Debian's vsftpd, a common FTP server with no checksum command: the archive
// checked by reading it back, and a store cut at several points going on from a point read
// back, so that only the rest is sent again.

#include "tests/support/Checks.h"
#include "tests/support/FtpTestHelpers.h"
#include "tests/support/TestMain.h"
#include "tests/support/UploadWindow.h"
#include "tests/support/VsftpdServer.h"
#include "upload/DMFtpData.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

using TestSupport::RandomFile;
using TestSupport::VsftpdServer;

class TestDMFtpVsftpd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cutAndReadBack_data()
    {
        QTest::addColumn<int>("cutAtPercent"); // 0: no cut
        QTest::addColumn<bool>("passive");
        QTest::newRow("no cut, passive") << 0 << true;
        QTest::newRow("no cut, active") << 0 << false;
        for (const int percent : {10, 50, 90})
            QTest::newRow(qPrintable(QStringLiteral("cut at %1 %").arg(percent)))
                << percent << true;
    }

    void cutAndReadBack()
    {
        QFETCH(int, cutAtPercent);
        QFETCH(bool, passive);
        // Slow enough to be cut on its way: 2 MB/s for 3 MB.
        VsftpdServer server(2000000);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QVERIFY(QDir(server.root()).mkpath(QStringLiteral("incoming")));
        QTemporaryDir files;
        const QString name = QStringLiteral("M42 2026-12-18 00-00.zip");
        const qint64 size = 3 * 1000 * 1000 + 5;
        const QString local = RandomFile(files.filePath(name), size);

        // The connections are cut once the temporary file on the server has grown that far.
        const QString folder = server.root() + QStringLiteral("/incoming");
        bool cut = false;
        QTimer watch;
        watch.setInterval(5);
        connect(&watch, &QTimer::timeout, this, [&] {
            if (cut || cutAtPercent == 0)
                return;
            const QStringList parts =
                QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
            if (!parts.isEmpty() &&
                QFileInfo(folder + u'/' + parts.first()).size() >= size * cutAtPercent / 100)
                cut = server.cutConnections() > 0;
        });
        watch.start();

        TestSupport::UploadWindow w;
        QString verification;
        QString partName;
        {
            TDMFtp dm(&w.form, w.uploadError, w.bar, w.panel, &w.form);
            w.prepare(dm, 3);
            dm.Ftp.setActiveMode(!passive);
            TestSupport::SetAccount(dm.Ftp, server.hostPort(), server.user(), server.password());
            dm.Upload(local, QStringLiteral("incoming"));
            verification = dm.Verification;
            partName = TDMFtp::PartName(name, dm.PartToken);
        }
        QVERIFY2(w.uploadError.isEmpty(), qPrintable(w.uploadError));
        QCOMPARE(cut, cutAtPercent > 0);
        QCOMPARE(TestSupport::Sha256(folder + u'/' + name), TestSupport::Sha256(local));
        QVERIFY2(verification.startsWith(QStringLiteral("verified by reading back ")),
                 qPrintable(verification));
        QVERIFY2(verification.endsWith(QStringLiteral(" of 3.0 MB")), qPrintable(verification));
        // Stored once from the start; after the cut the rest was appended to what the server
        // kept, whose end was read back first.
        const QStringList commands = server.commands();
        QCOMPARE(commands.count(QStringLiteral("STOR ") + partName), 1);
        QCOMPARE(commands.count(QStringLiteral("APPE ") + partName), cut ? 1 : 0);
        if (cut) {
            const qsizetype append = commands.indexOf(QStringLiteral("APPE ") + partName);
            QVERIFY(commands.mid(0, append).contains(QStringLiteral("RETR ") + partName));
            QCOMPARE(w.shown.filter(QStringLiteral("Continuing from ")).size(), 1);
        }
    }
};

NEBULIFT_TEST_MAIN(TestDMFtpVsftpd)
#include "tst_dmftp_vsftpd.moc"
