// The upload module's whole uploads that fail or deliver: each failure's message and what
// the window shows after it, the archive arriving complete under its own name after breaks,
// stalls and refusals, an unanswered goodbye, and two runs storing the same name at once.
// Against a real pyftpdlib server on loopback.

#include "tests/support/Checks.h"
#include "tests/support/FtpServer.h"
#include "tests/support/FtpTestHelpers.h"
#include "tests/support/TestMain.h"
#include "tests/support/UploadWindow.h"
#include "tests/upload/SampledWindow.h"
#include "upload/DMFtpData.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>

using TestSupport::FtpServer;
using TestSupport::RandomFile;
using TestSupport::SetAccount;

class TestDMFtpDelivery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void failures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("account"); // "", "ro", "bad"
        QTest::addColumn<QString>("hostDir");
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("words");
        // The panel's last text: "before" (nothing was tried), "connecting" (failed before
        // "Uploading"), "" (anything after that, but never "Upload OK").
        QTest::addColumn<QString>("panel");
        QTest::addColumn<bool>("nothingSent");

        QTest::newRow("login refused") << ""
                                       << "bad"
                                       << "incoming"
                                       << "A.zip" << qint64(10) << "refused: 530"
                                       << "connecting" << false;
        QTest::newRow("remote folder missing") << ""
                                               << ""
                                               << "missing"
                                               << "A.zip" << qint64(10) << "\"missing\""
                                               << "connecting" << false;
        QTest::newRow("store refused") << ""
                                       << "ro"
                                       << "incoming"
                                       << "A.zip" << qint64(10) << "refused: 550"
                                       << "" << false;
        QTest::newRow("connection refused") << "closed"
                                            << ""
                                            << "incoming"
                                            << "A.zip" << qint64(10) << "connection refused"
                                            << "connecting" << false;
        QTest::newRow("local archive missing") << ""
                                               << ""
                                               << "incoming"
                                               << "Gone.zip" << qint64(-1) << "Gone.zip"
                                               << "" << false;
        QTest::newRow("dropped mid-transfer") << "drop-after:200000"
                                              << ""
                                              << "incoming"
                                              << "A.zip" << qint64(6 * 1024 * 1024) << "lost"
                                              << "" << false;
        QTest::newRow("mute after login") << "mute-after-login"
                                          << ""
                                          << "incoming"
                                          << "A.zip" << qint64(10) << "stopped answering"
                                          << "connecting" << false;
        QTest::newRow("mute during store") << "mute-during-stor"
                                           << ""
                                           << "incoming"
                                           << "A.zip" << qint64(1000) << "did not confirm"
                                           << "" << false;
        QTest::newRow("server out of space during store")
            << "reply-during-stor:452:100000"
            << ""
            << "incoming"
            << "A.zip" << qint64(4 * 1024 * 1024) << "failed ("
            << "" << false;
        QTest::newRow("server ends the session during store")
            << "reply-during-stor:421:100000"
            << ""
            << "incoming"
            << "A.zip" << qint64(4 * 1024 * 1024) << ": 421 "
            << "" << false;
        // libcurl takes any 421 for a timeout; the message carries the server's words.
        QTest::newRow("421 as the greeting")
            << "greet-with:421"
            << ""
            << "incoming"
            << "A.zip" << qint64(10) << "while logging in: 421 Service not available"
            << "connecting" << false;
        QTest::newRow("421 in reply to STOR")
            << "reply-to-stor:421"
            << ""
            << "incoming"
            << "A.zip" << qint64(10) << "): 421 Service not available"
            << "" << false;
        QTest::newRow("CR LF in remote folder") << ""
                                                << ""
                                                << "incoming\r\nDELE x"
                                                << "A.zip" << qint64(10) << "remote folder"
                                                << "before" << true;
        QTest::newRow("LF in archive name") << ""
                                            << ""
                                            << "incoming"
                                            << "A.zip\nDELE x" << qint64(-1) << "archive name"
                                            << "before" << true;
        QTest::newRow("CR in server") << "crserver"
                                      << ""
                                      << "incoming"
                                      << "A.zip" << qint64(10) << "FTP server name"
                                      << "before" << true;
        QTest::newRow("no server") << "noserver"
                                   << ""
                                   << "incoming"
                                   << "A.zip" << qint64(10) << "No FTP server is set"
                                   << "before" << true;
    }

    void failures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, account);
        QFETCH(QString, hostDir);
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(QString, words);
        QFETCH(QString, panel);
        QFETCH(bool, nothingSent);

        FtpServer::Options options;
        if (fault.contains(u'-'))
            options.fault = fault;
        FtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QDir(server.root()).mkpath(QStringLiteral("incoming"));
        QTemporaryDir local;
        if (size >= 0)
            RandomFile(local.filePath(name), size);

        QString host = server.hostPort();
        if (fault == u"closed")
            host = QStringLiteral("127.0.0.1:%1").arg(FtpServer::closedPort());
        else if (fault == u"crserver")
            host += QStringLiteral("\r\nSITE x");
        else if (fault == u"noserver")
            host = QStringLiteral("  ");

        SampledWindow w;
        w.uploadError = QStringLiteral("old error");
        QElapsedTimer clock;
        clock.start();
        {
            TDMFtp dm(&w.form, w.uploadError, w.bar, w.panel, &w.form);
            TestSupport::ShortLimits(dm.Ftp);
            dm.Retries = 0; // each row is one failure; continuing is tested below
            SetAccount(dm.Ftp, host, account == u"ro" ? server.readOnlyUser() : server.user(),
                       account == u"ro"    ? server.readOnlyPassword()
                       : account == u"bad" ? QStringLiteral("wrong")
                                           : server.password());
            dm.Upload(local.filePath(name), hostDir);
            QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
        }
        qInfo().noquote() << w.uploadError;
        QVERIFY2(w.uploadError.contains(words), qPrintable(w.uploadError));
        QVERIFY2(!w.uploadError.contains(QStringLiteral("no reply within")) ||
                     fault.startsWith(QStringLiteral("mute-")),
                 qPrintable(w.uploadError));
        QCOMPARE(w.form.windowTitle(), QStringLiteral("Nebulift"));
        if (panel == u"before")
            QCOMPARE(w.panel->text(), QStringLiteral("before"));
        else if (panel == u"connecting")
            QCOMPARE(w.panel->text(), QStringLiteral("Connecting to %1...").arg(host));
        else
            QVERIFY(!w.panel->text().startsWith(QStringLiteral("Upload OK")));
        if (nothingSent)
            QCOMPARE(server.log(), QStringList());
        // A server that stops answering costs the reply limit (2 s here), not minutes, and
        // the window's timers keep firing meanwhile.
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(elapsed < 20000, qPrintable(QString::number(elapsed)));
        if (elapsed > 1500)
            QVERIFY2(w.beats >= 5,
                     qPrintable(QStringLiteral("%1 beats in %2 ms").arg(w.beats).arg(elapsed)));
    }

    // The archive arrives under its own name only complete and checked; a store that broke
    // off is continued from what the server holds; a refusal is final.
    void delivery_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("rename");
        QTest::addColumn<int>("retries");
        QTest::addColumn<QString>("error"); // empty: the upload must succeed
        QTest::addColumn<int>("continued"); // APPE commands the server must have seen
        // Bytes of a stale ".part" the server holds before the upload (0: none).
        QTest::addColumn<qint64>("stale");

        const qint64 mb = 1024 * 1024;
        QTest::newRow("plain") << "" << 3 * mb << true << 3 << "" << 0 << qint64(0);
        QTest::newRow("plain, no rename") << "" << 3 * mb << false << 3 << "" << 0 << qint64(0);
        QTest::newRow("cut three times")
            << "drop-after:1000000" << 3 * mb + 500000 << true << 3 << "" << 3 << qint64(0);
        QTest::newRow("cut more often than retried") << "drop-after:1000000" << 6 * mb << true << 2
                                                     << "lost while storing" << 2 << qint64(0);
        QTest::newRow("stalls once")
            << "stall-once-after:300000" << 2 * mb << true << 3 << "" << 1 << qint64(0);
        // Without a checksum the end of what the server kept is read back: the retry goes on
        // from there.
        QTest::newRow("stalls once, no checksum") << "stall-once-after:300000 checksums:none"
                                                  << 2 * mb << true << 3 << "" << 1 << qint64(0);
        // What the server holds is more than this archive: nothing of it can be continued,
        // the retry stores the whole archive again.
        QTest::newRow("larger stale part, retried")
            << "ignore-stor-once" << 1 * mb << true << 3 << "" << 0 << 1 * mb + 1000;
        QTest::newRow("server out of space: no retry")
            << "reply-during-stor:452:100000" << 2 * mb << true << 3 << "452" << 0 << qint64(0);
        // Read back where the server offers no checksum: its content is right, but a server
        // that misreports sizes is not trusted with the archive.
        QTest::newRow("server reports a wrong size")
            << "checksums:none wrong-size" << 1 * mb << true << 3 << "misreports sizes" << 0
            << qint64(0);
        QTest::newRow("server reports one byte less")
            << "checksums:none wrong-size:-1" << 1 * mb << true << 3 << "misreports sizes" << 0
            << qint64(0);
        QTest::newRow("size only, final name differs after the rename")
            << "checksums:none truncate-after-rename" << 1 * mb << true << 3 << "after the rename"
            << 0 << qint64(0);
        QTest::newRow("server refuses the rename")
            << "refuse-rename" << 1 * mb << true << 3 << "Renaming" << 0 << qint64(0);
        // The rename worked, but the final name holds another size than the file checked.
        QTest::newRow("final name differs after the rename")
            << "truncate-after-rename" << 1 * mb << true << 3 << "after the rename" << 0
            << qint64(0);
    }

    void delivery()
    {
        QFETCH(QString, fault);
        QFETCH(qint64, size);
        QFETCH(bool, rename);
        QFETCH(int, retries);
        QFETCH(QString, error);
        QFETCH(int, continued);
        QFETCH(qint64, stale);

        FtpServer::Options options;
        options.fault = fault;
        FtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QDir(server.root()).mkpath(QStringLiteral("incoming"));
        QTemporaryDir local;
        const QString name = QStringLiteral("M42 2012-09-22 21-05.zip");
        RandomFile(local.filePath(name), size);
        // A stale file can only be under this run's own name when the token is given.
        const QString token = stale > 0 ? QStringLiteral("0badc0de") : QString();
        if (stale > 0)
            RandomFile(server.root() + QStringLiteral("/incoming/") + TDMFtp::PartName(name, token),
                       stale);

        SampledWindow w;
        QString partName;
        {
            TDMFtp dm(&w.form, w.uploadError, w.bar, w.panel, &w.form);
            w.prepare(dm, retries);
            dm.RenameUploads = rename;
            dm.PartToken = token;
            SetAccount(dm.Ftp, server.hostPort(), server.user(), server.password());
            dm.Upload(local.filePath(name), QStringLiteral("incoming"));
            QVERIFY2(
                QRegularExpression(QStringLiteral("^[0-9a-f]{8}$")).match(dm.PartToken).hasMatch(),
                qPrintable(dm.PartToken));
            partName = TDMFtp::PartName(name, dm.PartToken);
        }
        qInfo().noquote() << w.uploadError;
        const QString arrived = server.root() + QStringLiteral("/incoming/") + name;
        const QString part = server.root() + QStringLiteral("/incoming/") + partName;
        const QStringList log = server.log();
        QCOMPARE(log.filter(QStringLiteral("APPE ")).size(), continued);
        if (error.isEmpty()) {
            QVERIFY2(w.uploadError.isEmpty(), qPrintable(w.uploadError));
            QCOMPARE(TestSupport::Sha256(arrived), TestSupport::Sha256(local.filePath(name)));
            QVERIFY(!QFile::exists(part));
            QCOMPARE(partFiles(server.root() + QStringLiteral("/incoming")), QStringList());
            QCOMPARE(w.panel->text(), QStringLiteral("Upload OK: ") + local.filePath(name) +
                                          QStringLiteral(" to ") + server.hostPort() +
                                          QStringLiteral("/incoming"));
            // Checked with the server's SHA-256 before the rename, where it has one.
            QCOMPARE(log.contains(QStringLiteral("HASH ") + (rename ? partName : name)),
                     !fault.contains(QStringLiteral("checksums:none")));
            QCOMPARE(log.contains(QStringLiteral("STOR ") + (rename ? partName : name)), true);
            // The final name is checked again after the rename, by its size and its ends read
            // back: the content was checked under the temporary name, and the server reads the
            // archive only once.
            if (rename)
                QCOMPARE(log.filter(QStringLiteral("RNTO ")).size(), 1);
            if (rename) {
                const QStringList afterRename =
                    log.mid(log.indexOf(QStringLiteral("RNTO ") + name));
                QVERIFY(afterRename.contains(QStringLiteral("SIZE ") + name));
                QVERIFY(!afterRename.contains(QStringLiteral("HASH ") + name));
            }
            // Each new attempt is a status line of its own, with a store of its own.
            static const QRegularExpression store(QStringLiteral("^(STOR|APPE) "));
            QCOMPARE(w.shown.filter(QStringLiteral("Trying again")).size(),
                     log.filter(store).size() - 1);
            QVERIFY(w.shown.filter(QStringLiteral("Trying again")).size() >= continued);
        } else {
            QVERIFY2(w.uploadError.contains(error), qPrintable(w.uploadError));
            // Whatever went wrong, nothing lies on the server under the archive's name (but
            // what the rename of a lying server left), and the local archive is still there.
            QCOMPARE(QFile::exists(arrived), fault.contains(u"truncate-after-rename"));
            QVERIFY(QFile::exists(local.filePath(name)));
            if (error == u"452")
                QCOMPARE(w.shown.filter(QStringLiteral("Trying again")).size(), 0);
            // A refused rename names both files as they are on the server.
            if (fault == u"refuse-rename")
                QVERIFY2(w.uploadError.contains(
                             QStringLiteral("Renaming \"%1\" to \"%2\"").arg(partName, name)),
                         qPrintable(w.uploadError));
        }
    }

    // A server that never answers QUIT: the upload is done and reported as such, without
    // waiting for the goodbye as long as for a reply that matters.
    void quitUnanswered()
    {
        FtpServer::Options options;
        options.fault = QStringLiteral("mute-quit");
        FtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QTemporaryDir local;
        const QString path = RandomFile(local.filePath(QStringLiteral("A.zip")), 100000);
        SampledWindow w;
        QElapsedTimer clock;
        {
            TDMFtp dm(&w.form, w.uploadError, w.bar, w.panel, &w.form);
            w.prepare(dm, 0);
            dm.Ftp.setReplyTimeout(60000);
            SetAccount(dm.Ftp, server.hostPort(), server.user(), server.password());
            clock.start();
            dm.Upload(path, QString());
        }
        QVERIFY2(w.uploadError.isEmpty(), qPrintable(w.uploadError));
        QCOMPARE(w.panel->text(), QStringLiteral("Upload OK: ") + path + QStringLiteral(" to ") +
                                      server.hostPort() + u'/');
        // The goodbye is not waited for: the server may read it a moment after.
        QTRY_VERIFY(server.log().contains(QStringLiteral("MUTED QUIT")));
        QCOMPARE(TestSupport::Sha256(server.root() + QStringLiteral("/A.zip")),
                 TestSupport::Sha256(path));
        // Bounded far below the reply limit: a hang would sit at a minute.
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    }

    // Two runs store different archives of the same name into one server folder at once
    // (two source folders packed in the same minute under one prefix, or two machines).
    // The second starts once the first one's data is on its way, and the first renames only
    // after the second has finished: each writes a file of its own, the final name keeps the
    // archive renamed first, the other goes under the next free name and says so, both
    // whole, and no temporary file is left.
    void sameNameAtOnce()
    {
        QTemporaryDir gate;
        const QString release = gate.filePath(QStringLiteral("release"));
        FtpServer::Options options;
        options.fault = QStringLiteral("hold-stor-until:") + release;
        FtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const QString folder = server.root() + QStringLiteral("/incoming");
        QDir(folder).mkpath(QStringLiteral("."));
        const QString name = QStringLiteral("M42 2012-09-22 21-05.zip");
        QTemporaryDir first;
        QTemporaryDir second;
        RandomFile(first.filePath(name), 3 * 1024 * 1024);
        RandomFile(second.filePath(name), 2 * 1024 * 1024 + 7);

        SampledWindow w1;
        SampledWindow w2;
        TDMFtp dm1(&w1.form, w1.uploadError, w1.bar, w1.panel, &w1.form);
        TDMFtp dm2(&w2.form, w2.uploadError, w2.bar, w2.panel, &w2.form);
        w1.prepare(dm1, 0);
        w2.prepare(dm2, 0);
        SetAccount(dm1.Ftp, server.hostPort(), server.user(), server.password());
        SetAccount(dm2.Ftp, server.hostPort(), server.user(), server.password());
        const bool overlapped = TestSupport::UploadBothAtOnce(
            dm1, first.filePath(name), dm2, second.filePath(name), QStringLiteral("incoming"), [&] {
                // The first one's data waits on the release, which lets both stores go on.
                if (!server.log().contains(QStringLiteral("HOLD")))
                    return false;
                return QFile(release).open(QIODevice::WriteOnly);
            });
        QVERIFY(overlapped);
        QVERIFY2(w1.uploadError.isEmpty(), qPrintable(w1.uploadError));
        QVERIFY2(w2.uploadError.isEmpty(), qPrintable(w2.uploadError));
        QVERIFY(dm1.PartToken != dm2.PartToken);
        const QStringList log = server.log();
        QCOMPARE(log.count(QStringLiteral("STOR ") + TDMFtp::PartName(name, dm1.PartToken)), 1);
        QCOMPARE(log.count(QStringLiteral("STOR ") + TDMFtp::PartName(name, dm2.PartToken)), 1);
        const QString numbered = TDMFtp::NumberedName(name, 2);
        QCOMPARE(numbered, QStringLiteral("M42 2012-09-22 21-05 (2).zip"));
        QCOMPARE(dm2.DeliveredName, name);
        QCOMPARE(dm1.DeliveredName, numbered);
        QCOMPARE(TestSupport::Sha256(folder + u'/' + name),
                 TestSupport::Sha256(second.filePath(name)));
        QCOMPARE(TestSupport::Sha256(folder + u'/' + numbered),
                 TestSupport::Sha256(first.filePath(name)));
        QVERIFY2(w1.panel->text().endsWith(QStringLiteral(" as \"%1\"").arg(numbered)),
                 qPrintable(w1.panel->text()));
        QVERIFY2(w1.shown.contains(QStringLiteral("\"%1\" exists on the server and is another "
                                                  "archive: this one was stored as \"%2\".")
                                       .arg(name, numbered)),
                 qPrintable(w1.shown.join(u'|')));
        QCOMPARE(partFiles(folder), QStringList());
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 (QStringList{numbered, name}));
    }

    void directStoreNeverReplaces_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("same");
        for (const char* fault : {"", "checksums:none"}) {
            const QString checks =
                *fault ? QStringLiteral("read back") : QStringLiteral("checksum");
            QTest::addRow("another archive of its size there, %s", qPrintable(checks))
                << QString::fromLatin1(fault) << false;
            QTest::addRow("this archive there, %s", qPrintable(checks))
                << QString::fromLatin1(fault) << true;
        }
    }

    // A server that cannot rename takes the store under a final name: a free one, never over
    // another archive; the archive already there is not stored twice.
    void directStoreNeverReplaces()
    {
        QFETCH(QString, fault);
        QFETCH(bool, same);
        FtpServer::Options options;
        options.fault = fault;
        FtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const QString folder = server.root() + QStringLiteral("/incoming");
        QDir(folder).mkpath(QStringLiteral("."));
        const QString name = QStringLiteral("M42 2012-09-22 21-05.zip");
        QTemporaryDir local;
        RandomFile(local.filePath(name), 1024 * 1024);
        if (same)
            QVERIFY(QFile::copy(local.filePath(name), folder + u'/' + name));
        else
            RandomFile(folder + u'/' + name, 1024 * 1024);
        const QByteArray before = TestSupport::Sha256(folder + u'/' + name);

        SampledWindow w;
        TDMFtp dm(&w.form, w.uploadError, w.bar, w.panel, &w.form);
        w.prepare(dm, 0);
        dm.RenameUploads = false;
        SetAccount(dm.Ftp, server.hostPort(), server.user(), server.password());
        dm.Upload(local.filePath(name), QStringLiteral("incoming"));
        QVERIFY2(w.uploadError.isEmpty(), qPrintable(w.uploadError));
        QCOMPARE(TestSupport::Sha256(folder + u'/' + name), before);
        const QString numbered = TDMFtp::NumberedName(name, 2);
        QCOMPARE(dm.DeliveredName, same ? name : numbered);
        QCOMPARE(QFile::exists(folder + u'/' + numbered), !same);
        if (!same)
            QCOMPARE(TestSupport::Sha256(folder + u'/' + numbered),
                     TestSupport::Sha256(local.filePath(name)));
        QCOMPARE(server.log().filter(QStringLiteral("STOR ")).size(), same ? 0 : 1);
        QVERIFY(!server.log().contains(QStringLiteral("STOR ") + name));
        const QString said = same ? QStringLiteral("\"%1\" on the server is this archive already: "
                                                   "it is not stored twice.")
                                        .arg(name)
                                  : QStringLiteral("\"%1\" exists on the server and is another "
                                                   "archive: this one is stored as \"%2\".")
                                        .arg(name, numbered);
        QVERIFY2(w.shown.contains(said), qPrintable(w.shown.join(u'|')));
    }

private:
    static QStringList partFiles(const QString& folder)
    {
        return QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
    }
};

NEBULIFT_TEST_MAIN(TestDMFtpDelivery)
#include "tst_dmftp_delivery.moc"
