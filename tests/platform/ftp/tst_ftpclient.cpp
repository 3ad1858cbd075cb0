// The FTP client layer against a real pyftpdlib server on loopback: what arrives, what is
// sent, and how every fault ends (a clear message, in bounded time, the caller's idle
// handler still running).

#include "platform/error/UserError.h"
#include "platform/ftp/FtpClient.h"
#include "tests/platform/ftp/ClientTestBase.h"
#include "tests/support/Checks.h"
#include "tests/support/FtpServer.h"
#include "tests/support/FtpTestHelpers.h"
#include "tests/support/TestMain.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <optional>

#include <zlib.h>

using TestSupport::FtpServer;
using TestSupport::RandomFile;
using TestSupport::Recorder;
using TestSupport::ShortLimits;

namespace {

bool isTls(FtpProtocol protocol)
{
    return protocol == FtpProtocol::FtpExplicitTls || protocol == FtpProtocol::FtpImplicitTls;
}

// The server for a protocol, with the options a case asks for.
FtpServer::Options serverOptions(FtpProtocol protocol, FtpServer::Options options = {})
{
    if (protocol == FtpProtocol::FtpExplicitTls)
        options.tls = QStringLiteral("explicit");
    else if (protocol == FtpProtocol::FtpImplicitTls)
        options.tls = QStringLiteral("implicit");
    return options;
}

// Points the client at the server, logging in with the full account. A TLS server's
// self-signed certificate is trusted for the connection, as a user would after checking it.
void connectTo(FtpClient& client, const FtpServer& server, FtpProtocol protocol)
{
    client.setProtocol(protocol);
    client.setHost(server.hostPort());
    client.setUsername(server.user());
    client.setPassword(server.password());
    if (isTls(protocol))
        client.setTrustedFingerprints({server.fingerprint()});
}

// What went over the control connection in clear: the events a TLS server logged before
// its handshake was done ("TLS"). Everything when TLS never started.
QStringList beforeTls(const QStringList& log)
{
    const qsizetype tls = log.indexOf(QStringLiteral("TLS"));
    return tls < 0 ? log : log.mid(0, tls);
}

// CRC-32 (zlib's), most significant byte first as the client returns it.
QByteArray crc32Of(const QByteArray& bytes)
{
    const quint32 crc = quint32(
        crc32_z(0, reinterpret_cast<const Bytef*>(bytes.constData()), size_t(bytes.size())));
    return QByteArray::fromHex(QByteArray::number(crc, 16).rightJustified(8, '0'));
}

QByteArray digestOf(FtpChecksum kind, const QByteArray& bytes)
{
    switch (kind) {
    case FtpChecksum::Sha256:
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    case FtpChecksum::Sha1:
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
    case FtpChecksum::Md5:
        return QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
    case FtpChecksum::Crc32:
        return crc32Of(bytes);
    case FtpChecksum::None:
        break;
    }
    return {};
}

} // namespace

Q_DECLARE_METATYPE(FtpChecksum)

class TestFtpClient : public ClientTestBase
{
    Q_OBJECT

protected:
    QList<FtpProtocol> protocols() const override
    {
        return {FtpProtocol::Ftp, FtpProtocol::FtpExplicitTls, FtpProtocol::FtpImplicitTls};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(FtpServer::python()), "the Debian python3 is missing");
        QVERIFY(m_files.isValid());
    }

    void upload_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("dir");
        QTest::addColumn<bool>("active");
        QTest::addColumn<FtpProtocol>("protocol");
        const auto ftp = FtpProtocol::Ftp;
        QTest::newRow("empty, login folder, active") << qint64(0) << "E.zip"
                                                     << "" << true << ftp;
        QTest::newRow("one byte, passive") << qint64(1) << "B.zip"
                                           << "incoming" << false << ftp;
        QTest::newRow("blanks in name, nested folder")
            << qint64(70000) << "M42 2012-09-22 21-05.zip"
            << "incoming/astro night" << true << ftp;
        QTest::newRow("6 MB, absolute folder, active") << qint64(6 * 1024 * 1024 + 17) << "Big.zip"
                                                       << "/incoming" << true << ftp;
        QTest::newRow("6 MB, passive") << qint64(6 * 1024 * 1024 + 17) << "Big.zip"
                                       << "incoming" << false << ftp;
        // TLS: active set, passive used (see FtpClient::setActiveMode).
        const auto expl = FtpProtocol::FtpExplicitTls;
        const auto impl = FtpProtocol::FtpImplicitTls;
        QTest::newRow("explicit TLS, empty, login folder") << qint64(0) << "E.zip"
                                                           << "" << true << expl;
        QTest::newRow("explicit TLS, blanks in name, nested folder")
            << qint64(70000) << "M42 2012-09-22 21-05.zip"
            << "incoming/astro night" << false << expl;
        QTest::newRow("explicit TLS, 6 MB, active set") << qint64(6 * 1024 * 1024 + 17) << "Big.zip"
                                                        << "incoming" << true << expl;
        QTest::newRow("implicit TLS, one byte") << qint64(1) << "B.zip"
                                                << "incoming" << false << impl;
        QTest::newRow("implicit TLS, 6 MB, active set") << qint64(6 * 1024 * 1024 + 17) << "Big.zip"
                                                        << "/incoming" << true << impl;
    }

    void upload()
    {
        QFETCH(qint64, size);
        QFETCH(QString, name);
        QFETCH(QString, dir);
        QFETCH(bool, active);
        QFETCH(FtpProtocol, protocol);

        FtpServer server(serverOptions(protocol));
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QDir(server.root()).mkpath(QStringLiteral("incoming/astro night"));
        const QString local = RandomFile(m_files.filePath(name), size);

        FtpClient client;
        Recorder rec;
        rec.attach(client);
        client.setActiveMode(active);
        client.setProgressInterval(0);
        connectTo(client, server, protocol);
        try {
            client.connectAndLogin();
            client.changeDir(dir);
            client.put(local, name);
            client.disconnect();
        } catch (const UserError& e) {
            QFAIL(qPrintable(e.text()));
        }

        checkArrived(arrivedPath(server.root(), dir, name), local, size, rec);
        if (QTest::currentTestFailed())
            return;

        const QStringList log = server.log();
        QVERIFY(log.contains(u"TYPE I"));
        QVERIFY(log.contains(QStringLiteral("STOR ") + name));
        QCOMPARE(log.count(u"QUIT"), 1);
        QVERIFY(log.contains(QStringLiteral("PASS ******")));
        QCOMPARE(log.count(u"CONNECT"), 1); // one connection for the whole upload
        const bool port = active && !isTls(protocol);
        const QString mode = port ? QStringLiteral("PORT ") : QStringLiteral("PASV");
        const QString modeAlt = port ? QStringLiteral("PORT ") : QStringLiteral("EPSV");
        QVERIFY2(log.filter(mode).size() + log.filter(modeAlt).size() > 0,
                 qPrintable(log.join(u'|')));
        if (dir.isEmpty())
            QVERIFY2(log.filter(QStringLiteral("CWD")).isEmpty(), qPrintable(log.join(u'|')));
        else
            QVERIFY2(log.contains(QStringLiteral("CWD ") + dir), qPrintable(log.join(u'|')));
        if (isTls(protocol)) {
            // Nothing but the request for TLS went in clear; the data connection resumed
            // the control connection's session (the server refuses it otherwise).
            const QStringList clear = protocol == FtpProtocol::FtpExplicitTls
                                          ? QStringList{"CONNECT", "AUTH TLS"}
                                          : QStringList{"CONNECT"};
            QCOMPARE(beforeTls(log), clear);
            QVERIFY2(log.contains(u"PROT P"), qPrintable(log.join(u'|')));
            QVERIFY2(log.contains(u"DATA TLS resumed"), qPrintable(log.join(u'|')));
        }
    }

    void faults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("user"); // "ro": the read-only account; "bad": wrong password
        QTest::addColumn<QString>("dir");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("step");      // step expected to fail
        QTest::addColumn<QStringList>("words"); // all must appear in the message
        QTest::addColumn<FtpProtocol>("protocol");

        // The cases every protocol must end the same way: one row per protocol, named
        // after it ("login refused, explicit TLS"); plain FTP keeps the bare name.
        const QList<QPair<FtpProtocol, QString>> protocols{
            {FtpProtocol::Ftp, QString()},
            {FtpProtocol::FtpExplicitTls, QStringLiteral(", explicit TLS")},
            {FtpProtocol::FtpImplicitTls, QStringLiteral(", implicit TLS")}};
        const auto common = [&](const char* name, const QString& fault, const QString& user,
                                const QString& dir, qint64 size, const QString& step,
                                const QStringList& words) {
            for (const auto& [protocol, suffix] : protocols)
                QTest::newRow(qPrintable(QLatin1String(name) + suffix))
                    << fault << user << dir << size << step << words << protocol;
        };
        common("login refused", "", "bad", "", qint64(10), "login",
               {"Login to 127.0.0.1:", "refused", "530"});
        common("remote folder missing", "", "", "nowhere", qint64(10), "cwd",
               {"folder \"nowhere\"", "550"});
        common("store refused (read-only user)", "", "ro", "incoming", qint64(10), "put",
               {"Storing \"A.zip\"", "refused", "550"});
        common("connection refused", "closed", "", "", qint64(10), "login",
               {"Cannot connect", "refused"});
        common("dropped mid-transfer", "drop-after:300000", "", "incoming", qint64(4 * 1024 * 1024),
               "put", {"lost while storing \"A.zip\""});
        // libcurl's login ends with PWD, which goes unanswered.
        common("mute after login", "mute-after-login", "", "incoming", qint64(10), "login",
               {"stopped answering", "2 s"});
        common("mute during store, small file", "mute-during-stor", "", "incoming", qint64(1000),
               "put", {"did not confirm the upload of \"A.zip\""});
        common("mute during store, stalls", "mute-during-stor", "", "incoming",
               qint64(64 * 1024 * 1024), "put", {"stalled", "\"A.zip\""});
        // Plain FTP only: a failure reply during the data is read from the control
        // connection while libcurl sends, which over TLS is encrypted.
        const auto ftp = FtpProtocol::Ftp;
        // A failure reply during the data is the server's word on it: its text, not a
        // timeout, not "connection lost", and a count of what really reached the server.
        QTest::newRow("421 during store, session ended")
            << "reply-during-stor:421:200000"
            << ""
            << "incoming" << qint64(8 * 1024 * 1024) << "put"
            << QStringList{"Storing \"A.zip\"", "421 Service not available", "reached the server"}
            << ftp;
        QTest::newRow("452 during store, data dropped")
            << "reply-during-stor:452:200000"
            << ""
            << "incoming" << qint64(8 * 1024 * 1024) << "put"
            << QStringList{"Storing \"A.zip\"", "452 Requested action not taken",
                           "reached the server"}
            << ftp;
        QTest::newRow("451 at once, small file")
            << "reply-during-stor:451:0"
            << ""
            << "incoming" << qint64(1000) << "put"
            << QStringList{"Storing \"A.zip\"", "451 Requested action aborted", "of 1000 bytes"}
            << ftp;
        QTest::newRow("452 after the whole small file")
            << "reply-during-stor:452:1000"
            << ""
            << "incoming" << qint64(1000) << "put"
            << QStringList{"Storing \"A.zip\"", "452 Requested action not taken"} << ftp;
    }

    void faults()
    {
        QFETCH(QString, fault);
        QFETCH(QString, user);
        QFETCH(QString, dir);
        QFETCH(qint64, size);
        QFETCH(QString, step);
        QFETCH(QStringList, words);
        QFETCH(FtpProtocol, protocol);

        FtpServer::Options options;
        if (fault != u"closed")
            options.fault = fault;
        FtpServer server(serverOptions(protocol, options));
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QDir(server.root()).mkpath(QStringLiteral("incoming"));
        const QString local = RandomFile(m_files.filePath(QStringLiteral("A.zip")), size);

        FtpClient client;
        Recorder rec;
        rec.attach(client);
        ShortLimits(client);
        connectTo(client, server, protocol);
        client.setHost(fault == u"closed"
                           ? QStringLiteral("127.0.0.1:%1").arg(FtpServer::closedPort())
                           : server.hostPort());
        client.setUsername(user == u"ro" ? server.readOnlyUser() : server.user());
        client.setPassword(user == u"ro"    ? server.readOnlyPassword()
                           : user == u"bad" ? QStringLiteral("wrong")
                                            : server.password());

        const Outcome outcome = runSteps(client, dir, local);
        const QString& message = outcome.message;
        checkEnding(outcome, step, words, server.log(), rec);
        if (QTest::currentTestFailed())
            return;
        // Only the server's reply or the system's reason, never an unrelated note that
        // libcurl left from an earlier step.
        for (const char* note : {"inet_ntop", "errno", "getpeername", "getsockname"})
            QVERIFY2(!message.contains(QLatin1String(note)), qPrintable(message));
        if (fault.startsWith(u"reply-during-stor:4") && size > 1000000)
            QVERIFY2(!message.contains(QStringLiteral("%1 of %1").arg(size)), qPrintable(message));
        QVERIFY(!QFile::exists(server.root() + QStringLiteral("/incoming/A.zip")) ||
                step == u"put");
    }

    // A server that takes the data slowly but steadily, through a small window: the bytes
    // wait in the socket buffers far longer than the limits, yet the upload must go through,
    // whatever the limits, because the server keeps acknowledging.
    void slowButMovingUpload_data()
    {
        QTest::addColumn<bool>("active");
        QTest::newRow("active") << true;
        QTest::newRow("passive") << false;
    }

    void slowButMovingUpload()
    {
        QFETCH(bool, active);
        FtpServer::Options options;
        options.fault = QStringLiteral("slow-read:20000"); // 20 KB/s
        FtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const qint64 size = 160 * 1024; // some 8 s at that pace
        const QString local = RandomFile(m_files.filePath(QStringLiteral("Slow.zip")), size);

        FtpClient client;
        Recorder rec;
        rec.attach(client);
        client.setActiveMode(active);
        client.setConnectTimeout(3000);
        // Well below the time the bytes wait in the buffers, above the gaps of TCP's own
        // window probing.
        client.setReplyTimeout(3000);
        client.setStallTimeout(3000);
        client.setHost(server.hostPort());
        client.setUsername(server.user());
        client.setPassword(server.password());
        QString message;
        try {
            client.connectAndLogin();
            client.put(local, QStringLiteral("Slow.zip"));
        } catch (const UserError& e) {
            message = e.text();
        }
        client.disconnect();
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QCOMPARE(TestSupport::Sha256(server.root() + QStringLiteral("/Slow.zip")),
                 TestSupport::Sha256(local));
        QCOMPARE(rec.lastCount, size);
        QCOMPARE(rec.events.count(u"end"), 1);
    }

    // A server that goes mute during the store gets one message, chosen by where the
    // transfer stood, never by which of two equal limits happened to run out first.
    void muteServerGetsOneMessage_data()
    {
        QTest::addColumn<int>("replyMs");
        QTest::addColumn<int>("stallMs");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("expected");
        const QString confirm =
            QStringLiteral("did not confirm the upload of \"A.zip\" within %1 s.");
        for (int round = 1; round <= 3; ++round) {
            QTest::addRow("all data sent, equal limits of 1 s, round %d", round)
                << 1000 << 1000 << qint64(1000) << confirm.arg(1);
        }
        QTest::newRow("all data sent, equal limits of 2 s")
            << 2000 << 2000 << qint64(1000) << confirm.arg(2);
        QTest::newRow("all data sent, reply limit shorter")
            << 1000 << 3000 << qint64(1000) << confirm.arg(1);
        QTest::newRow("all data sent, reply limit longer")
            << 3000 << 1000 << qint64(1000) << confirm.arg(3);
        QTest::newRow("data stuck, equal limits of 1 s")
            << 1000 << 1000 << qint64(64 * 1024 * 1024) << QStringLiteral("stalled");
    }

    void muteServerGetsOneMessage()
    {
        QFETCH(int, replyMs);
        QFETCH(int, stallMs);
        QFETCH(qint64, size);
        QFETCH(QString, expected);
        FtpServer::Options options;
        options.fault = QStringLiteral("mute-during-stor");
        FtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const QString local = RandomFile(m_files.filePath(QStringLiteral("A.zip")), size);
        FtpClient client;
        client.setConnectTimeout(3000);
        client.setReplyTimeout(replyMs);
        client.setStallTimeout(stallMs);
        client.setHost(server.hostPort());
        client.setUsername(server.user());
        client.setPassword(server.password());
        QString message;
        try {
            client.connectAndLogin();
            client.put(local, QStringLiteral("A.zip"));
        } catch (const UserError& e) {
            message = e.text();
        }
        client.disconnect();
        QVERIFY2(message.contains(expected), qPrintable(message));
        QVERIFY2(!message.contains(QStringLiteral("stopped answering")), qPrintable(message));
    }

    void controlCharactersAreRefusedBeforeAnythingIsSent_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("words");
        QTest::newRow("server") << "server"
                                << "127.0.0.1\r\nSITE x"
                                << "FTP server name";
        QTest::newRow("user") << "user"
                              << "nebulift\r\nDELE x"
                              << "FTP user name";
        QTest::newRow("password LF") << "password"
                                     << "secret\nDELE x"
                                     << "FTP password";
        QTest::newRow("password NUL")
            << "password" << QString::fromUtf16(u"se\u0000cret", 7) << "FTP password";
        QTest::newRow("folder") << "dir"
                                << "incoming\r\nRMD incoming"
                                << "remote folder";
        QTest::newRow("file name") << "name"
                                   << "A.zip\rDELE B.zip"
                                   << "remote file name";
        QTest::newRow("file name, tab") << "name"
                                        << "A\t.zip"
                                        << "remote file name";
    }

    void controlCharactersAreRefusedBeforeAnythingIsSent()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, words);

        FtpServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const QString local = RandomFile(m_files.filePath(QStringLiteral("A.zip")), 10);
        FtpClient client;
        client.setHost(field == u"server" ? value : server.hostPort());
        client.setUsername(field == u"user" ? value : server.user());
        client.setPassword(field == u"password" ? value : server.password());

        // Each operation refuses its own field, with its own message, before the command
        // goes out: the folder and the name once logged in, the rest before connecting.
        const bool afterLogin = field == u"dir" || field == u"name";
        QString message;
        try {
            client.connectAndLogin();
            if (afterLogin) {
                server.clearLog();
                if (field == u"dir")
                    client.changeDir(value);
                else
                    client.put(local, value);
            }
        } catch (const UserError& e) {
            message = e.text();
        }
        QCOMPARE(message, QStringLiteral("The %1 contains a control character (line break or "
                                         "similar); nothing was sent to the FTP server.")
                              .arg(words));
        QCOMPARE(server.log(), QStringList());
        client.disconnect();
    }

    void hostField_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("words");
        QTest::newRow("empty") << "   "
                               << "No FTP server";
        QTest::newRow("url syntax") << "user@evil.example/x"
                                    << "not valid";
        QTest::newRow("bad port") << "127.0.0.1:99999"
                                  << "port";
        QTest::newRow("port not a number") << "127.0.0.1:ftp"
                                           << "port";
        QTest::newRow("unknown name") << "no-such-host.invalid"
                                      << "no-such-host.invalid";
    }

    void hostField()
    {
        QFETCH(QString, host);
        QFETCH(QString, words);
        FtpClient client;
        ShortLimits(client);
        client.setHost(host);
        client.setUsername(QStringLiteral("u"));
        client.setPassword(QStringLiteral("p"));
        QString message;
        try {
            client.connectAndLogin();
        } catch (const UserError& e) {
            message = e.text();
        }
        QVERIFY2(message.contains(words), qPrintable(message));
        client.disconnect();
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

        FtpServer::Options options = serverOptions(protocol);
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
        connectTo(client, server, protocol);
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
        connectTo(client, server, protocol);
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

    // Passive mode asks for EPSV first and falls back to PASV on a server that does not know
    // it; TLS is passive whatever the setting.
    // The strongest check a server announces is chosen and its digest read back; ranges only
    // where HASH and RANG are offered; a server with none says so; a lying server's digest
    // is passed on as it is, for the caller to find it wrong.
    void checksumFamilies_data()
    {
        QTest::addColumn<QString>("faults");
        QTest::addColumn<FtpChecksum>("best");
        QTest::addColumn<bool>("ranges");
        QTest::addColumn<bool>("lies");
        QTest::newRow("HASH and X-commands") << "" << FtpChecksum::Sha256 << true << false;
        QTest::newRow("only XCRC") << "checksums:XCRC" << FtpChecksum::Crc32 << false << false;
        QTest::newRow("XMD5 and XSHA1")
            << "checksums:XMD5,XSHA1" << FtpChecksum::Sha1 << false << false;
        QTest::newRow("only XSHA256")
            << "checksums:XSHA256" << FtpChecksum::Sha256 << false << false;
        QTest::newRow("none") << "checksums:none" << FtpChecksum::None << false << false;
        QTest::newRow("HASH lies")
            << "checksums:HASH lie-hash" << FtpChecksum::Sha256 << true << true;
        QTest::newRow("XCRC lies")
            << "checksums:XCRC lie-hash" << FtpChecksum::Crc32 << false << true;
    }

    void checksumFamilies()
    {
        QFETCH(QString, faults);
        QFETCH(FtpChecksum, best);
        QFETCH(bool, ranges);
        QFETCH(bool, lies);
        FtpServer::Options options;
        options.fault = faults;
        FtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        // A CRC with a leading zero digit would show a server that drops it.
        const QString name = QStringLiteral("C 1.zip");
        const QString local = RandomFile(m_files.filePath(name), 40000);
        QFile file(local);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        FtpClient client;
        ShortLimits(client);
        connectTo(client, server, FtpProtocol::Ftp);
        QByteArray digest;
        QString refused;
        const QString message = TestSupport::ErrorOf([&] {
            client.connectAndLogin();
            client.changeDir(QString());
            client.put(local, name);
            QCOMPARE(client.bestChecksum(), best);
            QCOMPARE(client.checksumTakesRanges(), ranges);
            if (best != FtpChecksum::None)
                digest = client.checksum(name, best);
            refused = TestSupport::ErrorOf([&] { client.checksum(name, best, 0, 100); });
        });
        client.disconnect();
        QVERIFY2(message.isEmpty(), qPrintable(message));
        if (best == FtpChecksum::None) {
            QVERIFY2(refused.contains(QStringLiteral("offers no checksum")), qPrintable(refused));
            return;
        }
        QCOMPARE(digest == digestOf(best, bytes), !lies);
        QCOMPARE(digest.size(), digestOf(best, bytes).size());
        QCOMPARE(refused.isEmpty(), ranges);
        if (!ranges)
            QVERIFY2(refused.contains(QStringLiteral("part of a file")), qPrintable(refused));
    }

    // A checksum asked for a file the server does not have fails with the server's reply.
    void checksumOfMissingFile()
    {
        FtpServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        FtpClient client;
        ShortLimits(client);
        connectTo(client, server, FtpProtocol::Ftp);
        const QString message = TestSupport::ErrorOf([&] {
            client.connectAndLogin();
            client.checksum(QStringLiteral("none.zip"), FtpChecksum::Sha256);
        });
        client.disconnect();
        QVERIFY2(message.contains(QStringLiteral("refused the checksum of \"none.zip\"")) &&
                     message.contains(QStringLiteral("550")),
                 qPrintable(message));
    }

    void passiveFallsBackToPasv_data()
    {
        QTest::addColumn<FtpProtocol>("protocol");
        QTest::addColumn<bool>("active");
        QTest::newRow("plain FTP, passive") << FtpProtocol::Ftp << false;
        QTest::newRow("explicit TLS, active set") << FtpProtocol::FtpExplicitTls << true;
        QTest::newRow("implicit TLS, passive") << FtpProtocol::FtpImplicitTls << false;
    }

    void passiveFallsBackToPasv()
    {
        QFETCH(FtpProtocol, protocol);
        QFETCH(bool, active);
        FtpServer::Options options;
        options.fault = QStringLiteral("no-epsv");
        FtpServer server(serverOptions(protocol, options));
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const QString local = RandomFile(m_files.filePath(QStringLiteral("P.zip")), 300000);
        FtpClient client;
        ShortLimits(client);
        connectTo(client, server, protocol);
        client.setActiveMode(active);
        QCOMPARE(client.usesActiveMode(), false);
        const QString message = TestSupport::ErrorOf([&] {
            client.connectAndLogin();
            client.put(local, QStringLiteral("P.zip"));
            client.put(local, QStringLiteral("Q.zip"));
        });
        client.disconnect();
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QCOMPARE(TestSupport::Sha256(server.root() + QStringLiteral("/Q.zip")),
                 TestSupport::Sha256(local));
        const QStringList log = server.log();
        const qsizetype epsv = log.indexOf(QStringLiteral("EPSV"));
        QVERIFY2(epsv >= 0 && log.indexOf(QStringLiteral("PASV")) > epsv,
                 qPrintable(log.join(u'|')));
        QVERIFY2(log.filter(QStringLiteral("PORT")).isEmpty() &&
                     log.filter(QStringLiteral("EPRT")).isEmpty(),
                 qPrintable(log.join(u'|')));
    }
};

NEBULIFT_TEST_CORE_MAIN(TestFtpClient)
#include "tst_ftpclient.moc"
