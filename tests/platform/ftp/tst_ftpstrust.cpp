// Whom the FTP client trusts over TLS, against a real pyftpdlib server on loopback: the
// certificate's verdict is given in the handshake, before the user name and password leave,
// and a server that cannot do TLS is never used for a TLS protocol.

#include "platform/error/UserError.h"
#include "platform/ftp/FtpClient.h"
#include "tests/platform/ftp/FtpClientCases.h"
#include "tests/support/Checks.h"
#include "tests/support/FtpServer.h"
#include "tests/support/FtpTestHelpers.h"
#include "tests/support/TestMain.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using TestSupport::FtpServer;
using TestSupport::RandomFile;
using TestSupport::ShortLimits;

class TestFtpsTrust : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(FtpServer::python()), "the Debian python3 is missing");
        QVERIFY(m_files.isValid());
    }

    // The certificate's verdict is given in the handshake, before USER and PASS: the CA
    // store (host name included) vouches, or the user's fingerprints do, or the connection
    // ends with what the server presented.
    void certificateTrust_data()
    {
        QTest::addColumn<FtpProtocol>("protocol");
        QTest::addColumn<QString>("certificate"); // what the server presents
        QTest::addColumn<bool>("caInStore");      // its authority is in the system's store
        // Trusted by the user for this server (pinned or once): "" | "own" | "other" | "both"
        QTest::addColumn<QString>("trusted");
        QTest::addColumn<QString>("outcome"); // "ok" | "Unknown" | "Changed"
        QTest::addColumn<QString>("reason");
        // How the server is named: its address takes the address check of the CA store's
        // verdict, "localhost" the host-name check.
        QTest::addColumn<QString>("host");

        const auto expl = FtpProtocol::FtpExplicitTls;
        const auto impl = FtpProtocol::FtpImplicitTls;
        const auto row = [](const char* name, FtpProtocol protocol, const char* certificate,
                            bool caInStore, const char* trusted, const char* outcome,
                            const QString& reason, const char* host = "127.0.0.1") {
            QTest::newRow(name) << protocol << certificate << caInStore << trusted << outcome
                                << reason << host;
        };
        const QString selfSigned = QStringLiteral("self-signed certificate");
        row("self-signed, nothing trusted", expl, "self-signed", false, "", "Unknown", selfSigned);
        row("self-signed, implicit TLS, nothing trusted", impl, "self-signed", false, "", "Unknown",
            selfSigned);
        row("self-signed, trusted", expl, "self-signed", false, "own", "ok", {});
        row("self-signed, implicit TLS, trusted", impl, "self-signed", false, "own", "ok", {});
        row("self-signed, trusted beside another", expl, "self-signed", false, "both", "ok", {});
        row("self-signed, another trusted", expl, "self-signed", false, "other", "Changed",
            selfSigned);
        row("self-signed, implicit TLS, another trusted", impl, "self-signed", false, "other",
            "Changed", selfSigned);
        row("CA-signed, CA in the store", expl, "ca-signed", true, "", "ok", {});
        row("CA-signed, CA in the store, by name", expl, "ca-signed", true, "", "ok", {},
            "localhost");
        // The store's word is enough: a server may renew its certificate.
        row("CA-signed, CA in the store, another trusted", impl, "ca-signed", true, "other", "ok",
            {});
        row("CA-signed, CA not in the store", expl, "ca-signed", false, "", "Unknown",
            QStringLiteral("issuer not in the system's CA store"));
        const QString mismatch = QStringLiteral("host name mismatch");
        row("CA-signed for another host", expl, "wrong-host", true, "", "Unknown", mismatch);
        row("CA-signed for another host, by name", expl, "wrong-host", true, "", "Unknown",
            mismatch, "localhost");
        row("CA-signed for another host, by name, implicit TLS", impl, "wrong-host", true, "",
            "Unknown", mismatch, "localhost");
        row("CA-signed for another host, trusted", expl, "wrong-host", true, "own", "ok", {});
        row("CA-signed for another host, by name, trusted", expl, "wrong-host", true, "own", "ok",
            {}, "localhost");
        row("CA-signed, expired", expl, "expired", true, "", "Unknown", QStringLiteral("expired"));
    }

    void certificateTrust()
    {
        QFETCH(FtpProtocol, protocol);
        QFETCH(QString, certificate);
        QFETCH(bool, caInStore);
        QFETCH(QString, trusted);
        QFETCH(QString, outcome);
        QFETCH(QString, reason);
        QFETCH(QString, host);

        FtpServer::Options options = FtpClientCases::serverOptions(protocol);
        options.certificate = certificate;
        FtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const QString other = QStringLiteral("SHA256:2y0sR5ATDV6XfrBRrjVwX/PBJ7YrbbpVmx1dbDnOp6Q");
        const QStringList trustedList = trusted == u"own"     ? QStringList{server.fingerprint()}
                                        : trusted == u"other" ? QStringList{other}
                                        : trusted == u"both"
                                            ? QStringList{other, server.fingerprint()}
                                            : QStringList{};

        // OpenSSL's default store can be pointed elsewhere; here it holds the test's CA
        // beside (or in place of) the system's authorities.
        struct CaStore
        {
            explicit CaStore(const QString& file)
            {
                if (!file.isEmpty())
                    qputenv("SSL_CERT_FILE", file.toUtf8());
            }
            ~CaStore() { qunsetenv("SSL_CERT_FILE"); }
        } store(caInStore ? server.caFile() : QString());

        FtpClient client;
        ShortLimits(client);
        FtpClientCases::connectTo(client, server, protocol);
        const QString hostPort = QStringLiteral("%1:%2").arg(host).arg(server.port());
        client.setHost(hostPort);
        client.setTrustedFingerprints(trustedList);
        const QString local = RandomFile(m_files.filePath(QStringLiteral("T.zip")), 5000);

        std::optional<FtpPeerIdentity> refused;
        QString message;
        try {
            client.connectAndLogin();
            client.put(local, QStringLiteral("T.zip"));
        } catch (const FtpPeerNotTrusted& e) {
            refused = e.identity();
            message = e.text();
        } catch (const UserError& e) {
            message = e.text();
        }
        client.disconnect();
        const QStringList log = server.log();
        qInfo().noquote() << message;

        if (outcome == u"ok") {
            QVERIFY2(message.isEmpty(), qPrintable(message));
            QCOMPARE(TestSupport::Sha256(server.root() + QStringLiteral("/T.zip")),
                     TestSupport::Sha256(local));
            return;
        }
        QVERIFY2(refused.has_value(), qPrintable(message));
        // Broken off in the handshake: the server never saw the user, let alone a password.
        QVERIFY2(log.filter(QStringLiteral("USER")).isEmpty(), qPrintable(log.join(u'|')));
        QVERIFY2(log.filter(QStringLiteral("PASS")).isEmpty(), qPrintable(log.join(u'|')));
        QVERIFY2(!log.contains(u"TLS"), qPrintable(log.join(u'|')));
        QCOMPARE(log.count(u"CONNECT"), 1);

        const FtpPeerIdentity& id = *refused;
        QCOMPARE(id.kind, FtpPeerIdentity::Kind::Certificate);
        QCOMPARE(id.problem, outcome == u"Changed" ? FtpPeerIdentity::Problem::Changed
                                                   : FtpPeerIdentity::Problem::Unknown);
        QCOMPARE(id.server, hostPort);
        QCOMPARE(id.fingerprint, server.fingerprint());
        QCOMPARE(id.trustedFingerprint, outcome == u"Changed" ? other : QString());
        QCOMPARE(id.reason, reason);
        QVERIFY2(id.subject.contains(u"CN=") && id.subject.contains(u"O=Nebulift tests"),
                 qPrintable(id.subject));
        QVERIFY2(id.issuer.contains(certificate == u"self-signed" ? QStringLiteral("CN=127.0.0.1")
                                                                  : QStringLiteral("Test CA")),
                 qPrintable(id.issuer));
        QVERIFY(id.validFrom.isValid() && id.validUntil.isValid());
        QVERIFY(id.validFrom < id.validUntil);
        QCOMPARE(id.validUntil < QDateTime::currentDateTimeUtc(), certificate == u"expired");
        // The message names the server, what is wrong and what was presented; never the
        // password.
        for (const QString& w : {hostPort, reason, server.fingerprint()})
            QVERIFY2(message.contains(w), qPrintable(message));
        QVERIFY2(!message.contains(server.password()), qPrintable(message));
        if (outcome == u"Changed")
            QVERIFY2(message.contains(u"changed") && message.contains(other), qPrintable(message));
    }

    // A server that cannot do TLS is never used for a TLS protocol: the client asks for TLS
    // and stops there, having sent nothing else.
    void tlsRefusedByPlainServer_data()
    {
        QTest::addColumn<FtpProtocol>("protocol");
        QTest::addColumn<QString>("words");
        QTest::addColumn<QStringList>("sent");
        QTest::newRow("explicit TLS") << FtpProtocol::FtpExplicitTls << "does not offer TLS"
                                      << QStringList{"CONNECT", "AUTH TLS"};
        // The server's clear-text greeting is no TLS handshake; what the client sent was
        // its TLS hello, which the server takes for a line of garbage.
        QTest::newRow("implicit TLS")
            << FtpProtocol::FtpImplicitTls << "TLS with FTP server" << QStringList{"CONNECT"};
    }

    void tlsRefusedByPlainServer()
    {
        QFETCH(FtpProtocol, protocol);
        QFETCH(QString, words);
        QFETCH(QStringList, sent);
        FtpServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        FtpClient client;
        ShortLimits(client);
        FtpClientCases::connectTo(client, server, protocol);
        const QString message = TestSupport::ErrorOf([&] { client.connectAndLogin(); });
        client.disconnect();
        qInfo().noquote() << message;
        QVERIFY2(message.contains(words) && message.contains(server.hostPort()),
                 qPrintable(message));
        const QStringList log = server.log();
        QVERIFY2(log.filter(QStringLiteral("USER")).isEmpty(), qPrintable(log.join(u'|')));
        QVERIFY2(log.filter(QStringLiteral("PASS")).isEmpty(), qPrintable(log.join(u'|')));
        QCOMPARE(log.mid(0, sent.size()), sent);
    }

private:
    QTemporaryDir m_files;
};

NEBULIFT_TEST_CORE_MAIN(TestFtpsTrust)
#include "tst_ftpstrust.moc"
