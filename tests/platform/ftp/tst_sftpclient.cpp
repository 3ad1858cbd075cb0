// The FTP client layer speaking SFTP against a real asyncssh server on loopback: the shared
// cases (ClientTestBase), the logins (password, key file with and without passphrase,
// ssh-agent), what arrives, and renames. How each fault ends is tst_sftpfaults' part, the host
// keys tst_sftphostkeys'.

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
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>

using TestSupport::RandomFile;
using TestSupport::Recorder;
using TestSupport::SftpServer;
using TestSupport::ShortLimits;
using TestSupport::SilenceLimits;
using namespace SftpTestTools;

// Tests against servers from a pool or made for one test, with login keys created once per run in
// initTestCase.
class TestSftpClient : public ClientTestBase
{
    Q_OBJECT

protected:
    // The protocol list offered to the base class holds SFTP alone.
    QList<FtpProtocol> protocols() const override { return {FtpProtocol::Sftp}; }

private Q_SLOTS:
    // The test stops at once if the server tools or ssh-agent are missing, because every later
    // case depends on them.
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        const QString missing = missingTools();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("ssh-agent")).isEmpty(),
                 "ssh-agent is missing (Debian package openssh-client)");
        // No agent of the machine's session takes part unless a test starts its own.
        qunsetenv("SSH_AUTH_SOCK");
        QString error;
        // makeLoginKeys writes the key files into the temporary folder and reports failure through
        // the error string. The rows then use its authorized file and its RSA key.
        m_keys = makeLoginKeys(m_files.path(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // Every way of logging in stores the file byte for byte, with the same notifications
    // as over FTP, on one connection.
    void upload_data()
    {
        // For key rows, section 1 of the login is the key file and everything after the second
        // colon is the passphrase, so "key:id_rsa:" means no passphrase.
        QTest::addColumn<QString>("login"); // "password" | "key:<file>:<passphrase>" | "agent"
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QString>("name");
        QTest::newRow("password, empty file, login folder") << "password" << qint64(0) << ""
                                                            << "E.zip";
        QTest::newRow("password, blanks in names, nested relative folder")
            << "password" << qint64(70000) << "incoming/astro night"
            << "M42 2012-09-22 21-05.zip";
        QTest::newRow("password, 9 MB, absolute folder")
            << "password" << qint64(9 * 1024 * 1024 + 17) << "/incoming"
            << "Big.zip";
        QTest::newRow("ed25519 key with passphrase")
            << "key:id_ed25519:pass phrase" << qint64(3 * 1024 * 1024 + 1) << "incoming"
            << "K.zip";
        QTest::newRow("rsa key") << "key:id_rsa:" << qint64(1000) << "incoming"
                                 << "R.zip";
        QTest::newRow("ecdsa key") << "key:id_ecdsa:" << qint64(1) << "incoming"
                                   << "C.zip";
        QTest::newRow("ssh-agent") << "agent" << qint64(500000) << "incoming"
                                   << "G.zip";
        QTest::newRow("password by keyboard-interactive") << "kbdint" << qint64(1000) << "incoming"
                                                          << "I.zip";
    }

    // The row's server and file are prepared first, then the login is set up (by key, agent or
    // password), the file is stored, and finally both the arrived file and the server's log are
    // checked.
    void upload()
    {
        QFETCH(QString, login);
        QFETCH(qint64, size);
        QFETCH(QString, dir);
        QFETCH(QString, name);

        // The keyboard-interactive row needs a server started with the "kbdint-only" fault, so it
        // gets its own. Every other row shares the pooled key server.
        std::optional<SftpServer> kbdintOnly;
        if (login == u"kbdint") {
            SftpServer::Options options;
            options.fault = QStringLiteral("kbdint-only");
            kbdintOnly.emplace(options);
        }
        SftpServer& server = kbdintOnly ? *kbdintOnly : keyServer();
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        // The nested folder is made ahead of time, because the rows store into folders that must
        // already exist on the server.
        QDir(server.root()).mkpath(QStringLiteral("incoming/astro night"));
        const QString local = RandomFile(m_files.filePath(name), size);

        QProcess agent;
        // This guard runs on every way out of the test, including the early return of a failed
        // check. It unsets the socket variable so later cases see no dead agent, and stops the
        // agent, waiting at most 5 s.
        struct AgentStop
        {
            QProcess& p;
            ~AgentStop()
            {
                qunsetenv("SSH_AUTH_SOCK");
                if (p.state() != QProcess::NotRunning) {
                    p.terminate(); // by its PID
                    p.waitForFinished(5000);
                }
            }
        } agentStop{agent};

        FtpClient client;
        Recorder rec;
        rec.attach(client);
        client.setProgressInterval(0);
        point(client, server);
        if (login.startsWith(u"key:")) {
            // For "key:id_ed25519:pass phrase", section 1 is "id_ed25519", and section(u':', 2)
            // runs to the end, giving "pass phrase".
            client.setPrivateKeyFile(m_files.filePath(login.section(u':', 1, 1)));
            client.setKeyPassphrase(login.section(u':', 2));
            client.setPassword(QStringLiteral("wrong")); // the key alone must do
        } else if (login == u"agent") {
            const QString socket = m_files.filePath(QStringLiteral("agent.sock"));
            // A socket left over from an earlier run is removed first, so that the wait below can
            // only succeed on this agent's own socket.
            QFile::remove(socket);
            // "-D" keeps the agent in the foreground as a child of this QProcess, so the guard can
            // stop it; "-a" puts its socket at the given path.
            agent.start(QStringLiteral("ssh-agent"),
                        {QStringLiteral("-D"), QStringLiteral("-a"), socket});
            QVERIFY2(agent.waitForStarted(10000), "ssh-agent (Debian package openssh-client)");
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 10000);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("SSH_AUTH_SOCK"), socket);
            bool ok = false;
            // ssh-add runs with the agent's socket in its own environment and loads the RSA key
            // into the agent.
            const QString out = tool(QStringLiteral("ssh-add"), {m_keys.rsa}, &ok, env);
            QVERIFY2(ok, qPrintable(out));
            // The client reads the agent's socket from the process environment, so it is set here,
            // after the key is loaded.
            qputenv("SSH_AUTH_SOCK", socket.toLocal8Bit());
            client.setPassword(QStringLiteral("wrong")); // the agent's key alone must do
        }

        // The later checks would only repeat the store's failure, so the test returns as soon as a
        // step fails.
        storeOrFail(client, dir, local, name);
        if (QTest::currentTestFailed())
            return;

        checkArrived(arrivedPath(server.root(), dir, name), local, size, rec);
        if (QTest::currentTestFailed())
            return;

        const QStringList log = server.log();
        // Exactly one CONNECT shows that the whole store ran on a single connection.
        QCOMPARE(log.count(u"CONNECT"), 1);
        const QString method = login == u"password" ? QStringLiteral("password")
                               : login == u"kbdint" ? QStringLiteral("keyboard-interactive")
                                                    : QStringLiteral("publickey");
        QVERIFY2(log.contains(QStringLiteral("AUTH %1 %2 ok").arg(method, server.user())),
                 qPrintable(log.join(u'|')));
        // With a key or the agent, no password attempt is made at all, even though a wrong
        // password is set.
        if (login.startsWith(u"key") || login == u"agent")
            QVERIFY2(log.filter(QStringLiteral("AUTH password")).isEmpty(),
                     qPrintable(log.join(u'|')));
    }

    // Progress comes from what the server confirmed: a store in many steps reports counts
    // that only grow and end at the size.
    void progressGrowsToTheSize()
    {
        // The file is 40 MiB so that the store takes many steps. The work handler records every
        // count; they must number more than two, never shrink, and end at the file's size.
        const SftpServer& server = keyServer();
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const qint64 size = 40 * 1024 * 1024;
        const QString local = RandomFile(m_files.filePath(QStringLiteral("P.zip")), size);
        FtpClient client;
        point(client, server);
        client.setProgressInterval(0);
        client.setIdleInterval(5);
        QList<qint64> counts;
        client.setWorkHandler([&counts](qint64 n) { counts << n; });
        try {
            client.connectAndLogin();
            client.put(local, QStringLiteral("P.zip"));
            client.disconnect();
        } catch (const UserError& e) {
            QFAIL(qPrintable(e.text()));
        }
        QVERIFY2(counts.size() > 2, qPrintable(QString::number(counts.size())));
        QVERIFY(std::is_sorted(counts.begin(), counts.end()));
        QCOMPARE(counts.last(), size);
        QCOMPARE(TestSupport::Sha256(server.root() + QStringLiteral("/P.zip")),
                 TestSupport::Sha256(local));
    }

    // The upload renames ".name.part" to its final name. A file already there is somebody
    // else's: the rename is refused as a taken name (the caller picks another), nothing is
    // deleted to make room. A rename whose source is missing leaves the target alone.
    void renameNeverReplaces_data()
    {
        // Each row says which of the two names exists before the rename.
        QTest::addColumn<bool>("targetExists");
        QTest::addColumn<bool>("sourceExists");
        QTest::newRow("new name") << false << true;
        QTest::newRow("over an existing file") << true << true;
        QTest::newRow("source missing") << true << false;
    }

    // The server is shared across rows, so both names are removed first; this keeps one row's
    // leftovers from changing the next row's result.
    void renameNeverReplaces()
    {
        QFETCH(bool, targetExists);
        QFETCH(bool, sourceExists);
        const SftpServer& server = keyServer();
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QDir(server.root()).mkpath(QStringLiteral("in"));
        QFile::remove(server.root() + QStringLiteral("/in/A.zip"));
        QFile::remove(server.root() + QStringLiteral("/in/.A.zip.part"));
        if (sourceExists)
            writeText(server.root() + QStringLiteral("/in/.A.zip.part"), QStringLiteral("new"));
        if (targetExists)
            writeText(server.root() + QStringLiteral("/in/A.zip"), QStringLiteral("old"));

        FtpClient client;
        point(client, server);
        QString message;
        bool taken = false;
        try {
            client.connectAndLogin();
            client.changeDir(QStringLiteral("in"));
            client.rename(QStringLiteral(".A.zip.part"), QStringLiteral("A.zip"));
        } catch (const FtpNameTaken& e) {
            taken = true;
            message = e.text();
        } catch (const UserError& e) {
            message = e.text();
        }
        // disconnect() sits outside the try block, so it runs whether or not the rename threw.
        client.disconnect();
        // No row may cause a REMOVE on the server, not even when the target already exists.
        QVERIFY(server.log().filter(QStringLiteral("REMOVE")).isEmpty());
        if (!targetExists) {
            QVERIFY2(message.isEmpty(), qPrintable(message));
            QCOMPARE(readAll(server.root() + QStringLiteral("/in/A.zip")), QStringLiteral("new"));
            QVERIFY(!QFile::exists(server.root() + QStringLiteral("/in/.A.zip.part")));
            return;
        }
        // Both names in the message, each as it is.
        QVERIFY2(message.contains(u"Renaming \".A.zip.part\" to \"A.zip\""), qPrintable(message));
        // A missing source still gives the rename message, but not as a taken name, and the old
        // target keeps its content.
        QCOMPARE(taken, sourceExists);
        QCOMPARE(readAll(server.root() + QStringLiteral("/in/A.zip")), QStringLiteral("old"));
        QCOMPARE(QFile::exists(server.root() + QStringLiteral("/in/.A.zip.part")), sourceExists);
    }

private:
    // The server without faults that takes the test's keys, shared by the rows that need no
    // more.
    SftpServer& keyServer()
    {
        // The pool builds the server under the key "keys" the first time it is asked for, then
        // hands back the same one.
        return m_keyServers.get(QStringLiteral("keys"),
                                [this] { return serverTaking(m_keys.authorized); });
    }

    // This holds the servers shared between rows, so that each is started only once.
    TestSupport::ServerPool<SftpServer> m_keyServers;
    // The key files made in initTestCase, used for the key logins and the authorized file.
    LoginKeys m_keys;
};

NEBULIFT_TEST_CORE_MAIN(TestSftpClient)
#include "tst_sftpclient.moc"
