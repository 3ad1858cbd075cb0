// The upload module over FTP with TLS against the loopback pyftpdlib server with TLS: the
// archive arrives whole, a broken store is continued on a new connection without asking
// about the certificate again, and an untrusted certificate is put to the trust question or,
// unattended, ends the upload before any login.

#include "tests/support/Checks.h"
#include "tests/support/FtpServer.h"
#include "tests/support/FtpTestHelpers.h"
#include "tests/support/TestMain.h"
#include "tests/support/UploadWindow.h"
#include "upload/DMFtpData.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using TestSupport::FtpServer;
using TestSupport::RandomFile;

Q_DECLARE_METATYPE(FtpProtocol)

class TestDMFtpTls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void delivery_data()
    {
        QTest::addColumn<FtpProtocol>("protocol");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<qint64>("size");
        // "trusted": its fingerprint given beforehand (a pin); "ask": the window's question,
        // answered Once; "unattended": no question; "changed": another one was pinned.
        QTest::addColumn<QString>("trust");
        QTest::addColumn<QString>("error"); // empty: the upload must succeed
        QTest::addColumn<int>("continued"); // new attempts the module made
        QTest::addColumn<int>("asked");     // times the trust question was put

        const auto expl = FtpProtocol::FtpExplicitTls;
        const auto impl = FtpProtocol::FtpImplicitTls;
        const qint64 mb = 1024 * 1024;
        QTest::newRow("explicit TLS") << expl << "" << 3 * mb << "trusted"
                                      << "" << 0 << 0;
        QTest::newRow("implicit TLS") << impl << "" << 3 * mb << "trusted"
                                      << "" << 0 << 0;
        QTest::newRow("explicit TLS, stalls once")
            << expl << "stall-once-after:300000" << 2 * mb << "trusted"
            << "" << 1 << 0;
        QTest::newRow("implicit TLS, cut three times")
            << impl << "drop-after:1000000" << 3 * mb + 500000 << "trusted"
            << "" << 3 << 0;
        // Trusted once is trusted for the retries of the same upload too.
        QTest::newRow("explicit TLS, asked once, stalls once")
            << expl << "stall-once-after:300000" << 2 * mb << "ask"
            << "" << 1 << 1;
        QTest::newRow("implicit TLS, unattended") << impl << "" << 1 * mb << "unattended"
                                                  << "fingerprint" << 0 << 0;
        QTest::newRow("explicit TLS, certificate changed") << expl << "" << 1 * mb << "changed"
                                                           << "SHA256:" << 0 << 1;
        // The server's words, not a timeout; a store the server ended is tried again.
        QTest::newRow("explicit TLS, 421 as the greeting")
            << expl << "greet-with:421" << 1 * mb << "trusted"
            << "while logging in: 421 Service not available" << 0 << 0;
        QTest::newRow("implicit TLS, 421 as the greeting")
            << impl << "greet-with:421" << 1 * mb << "trusted"
            << "while logging in: 421 Service not available" << 0 << 0;
        QTest::newRow("explicit TLS, 421 in reply to STOR")
            << expl << "reply-to-stor:421" << 1 * mb << "trusted"
            << "): 421 Service not available" << 3 << 0;
        QTest::newRow("implicit TLS, QUIT never answered")
            << impl << "mute-quit" << 1 * mb << "trusted"
            << "" << 0 << 0;
    }

    void delivery()
    {
        QFETCH(FtpProtocol, protocol);
        QFETCH(QString, fault);
        QFETCH(qint64, size);
        QFETCH(QString, trust);
        QFETCH(QString, error);
        QFETCH(int, continued);
        QFETCH(int, asked);

        FtpServer::Options options;
        options.fault = fault;
        options.tls = protocol == FtpProtocol::FtpExplicitTls ? QStringLiteral("explicit")
                                                              : QStringLiteral("implicit");
        FtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QDir(server.root()).mkpath(QStringLiteral("incoming"));
        const QString name = QStringLiteral("M42 2012-09-22 21-05.zip");
        const QString arrived = server.root() + QStringLiteral("/incoming/") + name;
        QTemporaryDir local;
        RandomFile(local.filePath(name), size);

        TestSupport::UploadWindow w;
        QList<FtpPeerIdentity> questions;
        {
            TDMFtp dm(&w.form, w.uploadError, w.bar, w.panel, &w.form);
            dm.Ftp.setProtocol(protocol);
            if (trust == u"trusted")
                dm.Ftp.setTrustedFingerprints({server.fingerprint()});
            if (trust == u"changed")
                dm.Ftp.setTrustedFingerprints(
                    {QStringLiteral("SHA256:2y0sR5ATDV6XfrBRrjVwX/PBJ7YrbbpVmx1dbDnOp6Q")});
            if (trust == u"ask" || trust == u"changed")
                dm.AskTrust = [&](const FtpPeerIdentity& id) {
                    questions << id;
                    return TrustAnswer::Once;
                };
            w.prepare(dm, 3);
            TestSupport::SetAccount(dm.Ftp, server.hostPort(), server.user(), server.password());
            dm.Upload(local.filePath(name), QStringLiteral("incoming"));
        }
        qInfo().noquote() << w.uploadError;
        QCOMPARE(w.shown.filter(QStringLiteral("Trying again")).size(), continued);
        QCOMPARE(questions.size(), asked);
        for (const FtpPeerIdentity& id : questions)
            QCOMPARE(id.fingerprint, server.fingerprint());
        if (error.isEmpty()) {
            QVERIFY2(w.uploadError.isEmpty(), qPrintable(w.uploadError));
            QCOMPARE(TestSupport::Sha256(arrived), TestSupport::Sha256(local.filePath(name)));
            QCOMPARE(w.panel->text(), QStringLiteral("Upload OK: ") + local.filePath(name) +
                                          QStringLiteral(" to ") + server.hostPort() +
                                          QStringLiteral("/incoming"));
            // On every connection (retries too), nothing but the request for TLS went in
            // clear before its handshake.
            const QStringList log = server.log();
            bool clear = false;
            for (const QString& line : log) {
                if (line == u"CONNECT" || line == u"TLS")
                    clear = line == u"CONNECT";
                else if (clear)
                    QVERIFY2(line == u"AUTH TLS", qPrintable(log.join(u'|')));
            }
        } else {
            QVERIFY2(w.uploadError.contains(error, Qt::CaseInsensitive), qPrintable(w.uploadError));
            QVERIFY(!QFile::exists(arrived));
            if (trust == u"unattended" || trust == u"changed") {
                QVERIFY2(w.uploadError.contains(server.fingerprint()), qPrintable(w.uploadError));
                // Refused in the handshake: no user name, no password reached the server.
                QVERIFY2(server.log().filter(QStringLiteral("USER")).isEmpty(),
                         qPrintable(server.log().join(u'|')));
            }
        }
    }
};

NEBULIFT_TEST_MAIN(TestDMFtpTls)
#include "tst_dmftp_tls.moc"
