// How the FTP client's SFTP stores end when something goes wrong, against a real asyncssh
// server on loopback: each fault with a clear message, in bounded time and with the caller
// kept running; a server that confirms slowly but steadily is no fault; a handler that throws
// ends the store at once.

#include "platform/error/UserError.h"
#include "platform/ftp/FtpClient.h"
#include "tests/platform/ftp/ClientTestBase.h"
#include "tests/platform/ftp/SftpTestTools.h"
#include "tests/support/Checks.h"
#include "tests/support/FtpServer.h"
#include "tests/support/FtpTestHelpers.h"
#include "tests/support/ServerPool.h"
#include "tests/support/SftpServer.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using TestSupport::RandomFile;
using TestSupport::Recorder;
using TestSupport::SftpServer;
using TestSupport::ShortLimits;
using TestSupport::SilenceLimits;
using namespace SftpTestTools;

namespace {

// A loopback port that listens and never accepts: the system completes each connection,
// nothing ever answers on it.
struct SilentPort
{
    int fd = -1;
    quint16 port = 0;
    SilentPort()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd, 4) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~SilentPort()
    {
        if (fd >= 0)
            ::close(fd);
    }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
};

} // namespace

class TestSftpFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        const QString missing = missingTools();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        QString error;
        m_keys = makeLoginKeys(m_files.path(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void faults_data()
    {
        QTest::addColumn<QString>("fault");
        // "bad": wrong password; "ro": read-only account; "key:<file>:<passphrase>"
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("dir");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QStringList>("words");

        QTest::newRow("password refused")
            << ""
            << "bad"
            << "" << qint64(10) << "login"
            << QStringList{"Login to 127.0.0.1:", "refused", "password: not accepted"};
        QTest::newRow("key not authorized")
            << ""
            << "key:id_stranger:"
            << "" << qint64(10) << "login"
            << QStringList{"Login to", "refused", "did not accept the key"};
        QTest::newRow("wrong passphrase")
            << ""
            << "key:id_ed25519:wrong"
            << "" << qint64(10) << "login"
            << QStringList{"Login to", "wrong passphrase", "id_ed25519"};
        QTest::newRow("key file missing") << ""
                                          << "key:no_such_key:"
                                          << "" << qint64(10) << "login"
                                          << QStringList{"Login to", "no_such_key", "no such file"};
        QTest::newRow("remote folder missing")
            << ""
            << ""
            << "nowhere" << qint64(10) << "cwd"
            << QStringList{"folder \"nowhere\"", "no such folder"};
        QTest::newRow("remote folder is a file")
            << ""
            << ""
            << "file.txt" << qint64(10) << "cwd"
            << QStringList{"folder \"file.txt\"", "not a folder"};
        QTest::newRow("store refused (read-only user)")
            << ""
            << "ro"
            << "incoming" << qint64(10) << "put"
            << QStringList{"Storing \"A.zip\"", "refused", "permission denied"};
        QTest::newRow("connection refused")
            << "closed"
            << ""
            << "" << qint64(10) << "login" << QStringList{"Cannot connect", "refused"};
        // SFTP chosen for a server that speaks FTP on that port, and one that never speaks.
        QTest::newRow("not an SSH server")
            << "ftp-server"
            << ""
            << "" << qint64(10) << "login"
            << QStringList{"does not speak SSH", "220", "FTP server"};
        QTest::newRow("silent server") << "silent"
                                       << ""
                                       << "" << qint64(10) << "login"
                                       << QStringList{"stopped answering while logging in", "1 s"};
        QTest::newRow("dropped mid-transfer")
            << "drop-after:300000"
            << ""
            << "incoming" << qint64(8 * 1024 * 1024) << "put"
            << QStringList{"lost while storing \"A.zip\"", "of 8388608 bytes reached"};
        // The login asks the service nothing beyond its version: the first request that
        // goes unanswered is the folder's.
        QTest::newRow("mute after login")
            << "mute-after-login"
            << ""
            << "incoming" << qint64(10) << "cwd"
            << QStringList{"stopped answering while changing to folder \"incoming\"", "1 s"};
        QTest::newRow("mute during store, small file")
            << "mute-during-write:0"
            << ""
            << "incoming" << qint64(1000) << "put"
            << QStringList{"stalled", "\"A.zip\"", "0 of 1000 bytes"};
        QTest::newRow("mute during store, stalls")
            << "mute-during-write:1000000"
            << ""
            << "incoming" << qint64(64 * 1024 * 1024) << "put"
            << QStringList{"stalled", "\"A.zip\"", "reached the server"};
    }

    void faults()
    {
        QFETCH(QString, fault);
        QFETCH(QString, user);
        QFETCH(QString, dir);
        QFETCH(qint64, size);
        QFETCH(QString, step);
        QFETCH(QStringList, words);

        // A fault of the SFTP server needs a server of its own; the other rows share one.
        std::optional<SftpServer> faulty;
        if (!fault.isEmpty() && fault != u"closed" && fault != u"ftp-server" &&
            fault != u"silent") {
            SftpServer::Options options;
            options.fault = fault;
            options.authorizedKeysFile = m_keys.authorized;
            faulty.emplace(options);
        }
        SftpServer& server = faulty ? *faulty : keyServer();
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QDir(server.root()).mkpath(QStringLiteral("incoming"));
        writeText(server.root() + QStringLiteral("/file.txt"), QStringLiteral("x"));
        const QString local = RandomFile(m_files.filePath(QStringLiteral("A.zip")), size);

        FtpClient client;
        Recorder rec;
        rec.attach(client);
        ShortLimits(client);
        if (fault.startsWith(u"mute") || fault == u"silent")
            SilenceLimits(client);
        point(client, server);
        std::optional<TestSupport::FtpServer> ftpServer;
        SilentPort silent;
        if (fault == u"closed")
            client.setHost(
                QStringLiteral("127.0.0.1:%1").arg(TestSupport::FtpServer::closedPort()));
        if (fault == u"ftp-server") {
            ftpServer.emplace();
            QVERIFY2(ftpServer->isRunning(), qPrintable(ftpServer->errorString()));
            client.setHost(ftpServer->hostPort());
        }
        if (fault == u"silent") {
            // Connections are taken by the system and then never answered.
            QVERIFY(silent.port != 0);
            client.setHost(QStringLiteral("127.0.0.1:%1").arg(silent.port));
        }
        if (user == u"bad")
            client.setPassword(QStringLiteral("wrong"));
        if (user == u"ro") {
            client.setUsername(server.readOnlyUser());
            client.setPassword(server.readOnlyPassword());
        }
        if (user.startsWith(u"key:")) {
            client.setPrivateKeyFile(m_files.filePath(user.section(u':', 1, 1)));
            client.setKeyPassphrase(user.section(u':', 2));
        }

        const ClientTestBase::Outcome outcome = ClientTestBase::runSteps(client, dir, local);
        const QString& message = outcome.message;
        ClientTestBase::checkEnding(outcome, step, words, server.log(), rec);
        if (QTest::currentTestFailed())
            return;
        // Secrets never appear in a message.
        QVERIFY2(!message.contains(server.password()), qPrintable(message));
        QVERIFY2(!message.contains(u"pass phrase"), qPrintable(message));
        if (ftpServer) // nothing of the login went to the wrong server
            QVERIFY2(ftpServer->log().filter(QStringLiteral("PASS")).isEmpty() &&
                         ftpServer->log().filter(QStringLiteral("USER")).isEmpty(),
                     qPrintable(ftpServer->log().join(u'|')));
        // A store cut off on the way may be continued; a refusal may not.
        QCOMPARE(outcome.broken, fault.startsWith(u"drop") || fault.startsWith(u"mute-during"));
        // A refused login had its connection: the caller hears of its end.
        if (fault != u"closed" && step == u"login")
            QCOMPARE(rec.events.count(u"disconnected"), 1);
    }

    // A server that confirms slowly but steadily is no stall, whatever the limit: the wait
    // counts from the last confirmed write, not from the start of the store.
    void slowButMovingUpload()
    {
        SftpServer::Options options;
        options.fault = QStringLiteral("slow-write:40000"); // 40 KB/s, a write every 0.75 s
        SftpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const qint64 size = 160000; // some 4 s at that pace, twice the limits
        const QString local = RandomFile(m_files.filePath(QStringLiteral("S.zip")), size);
        FtpClient client;
        point(client, server);
        client.setStallTimeout(2000);
        client.setReplyTimeout(2000);
        try {
            client.connectAndLogin();
            client.put(local, QStringLiteral("S.zip"));
            client.disconnect();
        } catch (const UserError& e) {
            QFAIL(qPrintable(e.text()));
        }
        QCOMPARE(TestSupport::Sha256(server.root() + QStringLiteral("/S.zip")),
                 TestSupport::Sha256(local));
    }

    // A handler that throws (the user closed the window) ends the store at once with that
    // error; the same client then disconnects without waiting and can start afresh.
    void handlerThrowsDuringStore()
    {
        SftpServer::Options options;
        options.fault = QStringLiteral("slow-write:200000");
        SftpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const QString local =
            RandomFile(m_files.filePath(QStringLiteral("H.zip")), 20 * 1024 * 1024);
        FtpClient client;
        point(client, server);
        Recorder rec;
        rec.attach(client);
        bool moving = false;
        client.setWorkHandler([&moving](qint64 n) { moving = moving || n > 0; });
        client.setIdleHandler([&moving] {
            if (moving)
                throw UserError(QStringLiteral("closed by the user"));
        });
        QElapsedTimer clock;
        clock.start();
        QString message;
        try {
            client.connectAndLogin();
            client.put(local, QStringLiteral("H.zip"));
        } catch (const UserError& e) {
            message = e.text();
        }
        client.disconnect();
        QCOMPARE(message, QStringLiteral("closed by the user"));
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(rec.events.count(u"end"), 1);
        QCOMPARE(rec.events.count(u"disconnected"), 1);

        client.setIdleHandler(nullptr);
        client.setWorkHandler(nullptr);
        const QString small = RandomFile(m_files.filePath(QStringLiteral("h.zip")), 1000);
        try {
            client.connectAndLogin();
            client.put(small, QStringLiteral("h.zip"));
            client.disconnect();
        } catch (const UserError& e) {
            QFAIL(qPrintable(e.text()));
        }
        QCOMPARE(TestSupport::Sha256(server.root() + QStringLiteral("/h.zip")),
                 TestSupport::Sha256(small));
    }

private:
    // The server without faults that takes the test's keys, shared by the rows that need no
    // more.
    SftpServer& keyServer()
    {
        return m_keyServers.get(QStringLiteral("keys"),
                                [this] { return serverTaking(m_keys.authorized); });
    }

    QTemporaryDir m_files;
    TestSupport::ServerPool<SftpServer> m_keyServers;
    LoginKeys m_keys;
};

NEBULIFT_TEST_CORE_MAIN(TestSftpFaults)
#include "tst_sftpfaults.moc"
