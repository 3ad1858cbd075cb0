// What an upload says to an FTP server, command by command, from the login to the goodbye:
// on a long link every command costs a round trip, so none may go out that the upload does
// not need (no second CWD, TYPE or FEAT, no REST, no wait for QUIT's reply), and the ones it
// needs go out in this order. Against the project's pyftpdlib server on loopback.

#include "platform/error/UserError.h"
#include "platform/ftp/FtpClient.h"
#include "platform/ftp/FtpWorkingFolder.h"
#include "tests/support/FtpServer.h"
#include "tests/support/FtpTestHelpers.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using TestSupport::FtpServer;
using TestSupport::RandomFile;

namespace {

bool isTls(FtpProtocol protocol)
{
    return protocol != FtpProtocol::Ftp;
}

void connectTo(FtpClient& client, const FtpServer& server, FtpProtocol protocol)
{
    client.setProtocol(protocol);
    client.setHost(server.hostPort());
    client.setUsername(server.user());
    client.setPassword(server.password());
    client.setActiveMode(false);
    if (isTls(protocol))
        client.setTrustedFingerprints({server.fingerprint()});
}

FtpServer::Options optionsFor(FtpProtocol protocol)
{
    FtpServer::Options options;
    if (protocol == FtpProtocol::FtpExplicitTls)
        options.tls = QStringLiteral("explicit");
    else if (protocol == FtpProtocol::FtpImplicitTls)
        options.tls = QStringLiteral("implicit");
    return options;
}

// The commands of a log, without the server's own notes (connections, handshakes).
QStringList commandsIn(const QStringList& log)
{
    QStringList commands;
    for (const QString& line : log) {
        if (line != u"CONNECT" && line != u"TLS" && !line.startsWith(u"DATA "))
            commands << line;
    }
    return commands;
}

// What the login sends before the first command of the upload.
QStringList loginCommands(FtpProtocol protocol, const QString& user)
{
    QStringList login;
    if (protocol == FtpProtocol::FtpExplicitTls)
        login << QStringLiteral("AUTH TLS");
    login << QStringLiteral("USER ") + user << QStringLiteral("PASS ******");
    if (isTls(protocol))
        login << QStringLiteral("PBSZ 0") << QStringLiteral("PROT P");
    // libcurl's own: where the login folder is, which a later CWD may need.
    login << QStringLiteral("PWD");
    return login;
}

} // namespace

class TestFtpExchanges : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The upload's sequence (store under a temporary name, the server's checksum and size
    // of it, the rename, the size under the final name, the goodbye) sends each of these
    // once, and nothing else.
    void upload_data()
    {
        QTest::addColumn<FtpProtocol>("protocol");
        QTest::addColumn<QString>("dir");
        QTest::newRow("plain FTP, folder") << FtpProtocol::Ftp << QStringLiteral("in");
        QTest::newRow("plain FTP, login folder") << FtpProtocol::Ftp << QString();
        QTest::newRow("explicit TLS, nested folder")
            << FtpProtocol::FtpExplicitTls << QStringLiteral("in/deeper");
        QTest::newRow("implicit TLS, absolute folder")
            << FtpProtocol::FtpImplicitTls << QStringLiteral("/in");
    }

    void upload()
    {
        QFETCH(FtpProtocol, protocol);
        QFETCH(QString, dir);
        FtpServer server(optionsFor(protocol));
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QVERIFY(QDir(server.root()).mkpath(QStringLiteral("in/deeper")));
        QTemporaryDir local;
        const QString path = RandomFile(local.filePath(QStringLiteral("A.zip")), 300000);
        const QString part = QStringLiteral(".A.zip.1.part");
        const QString name = QStringLiteral("A.zip");

        FtpClient client;
        connectTo(client, server, protocol);
        try {
            client.connectAndLogin();
            client.changeDir(dir);
            client.put(path, part);
            const FtpChecksum kind = client.bestChecksum();
            QCOMPARE(kind, FtpChecksum::Sha256);
            QVERIFY(!client.checksum(part, kind).isEmpty());
            QCOMPARE(client.size(part), qint64(300000));
            client.rename(part, name);
            QCOMPARE(client.size(name), qint64(300000));
            client.leave();
        } catch (const UserError& e) {
            QFAIL(qPrintable(e.text()));
        }

        QStringList expected = loginCommands(protocol, server.user());
        if (!dir.isEmpty())
            expected << QStringLiteral("CWD ") + dir;
        // HASH's algorithm is SHA-256 from the start here: no OPTS HASH to choose it.
        expected << QStringLiteral("EPSV") << QStringLiteral("TYPE I")
                 << QStringLiteral("STOR ") + part << QStringLiteral("FEAT")
                 << QStringLiteral("HASH ") + part << QStringLiteral("SIZE ") + part
                 << QStringLiteral("RNFR ") + part << QStringLiteral("RNTO ") + name
                 << QStringLiteral("SIZE ") + name << QStringLiteral("QUIT");
        // QUIT's reply is not waited for: the server may log it a moment after.
        QTRY_VERIFY(server.log().contains(u"QUIT"));
        const QStringList log = server.log();
        QCOMPARE(commandsIn(log), expected);
        QCOMPARE(log.count(u"CONNECT"), 1);
        if (isTls(protocol))
            QVERIFY2(log.contains(u"DATA TLS resumed"), qPrintable(log.join(u'|')));
        QVERIFY(QFile::exists(QDir::cleanPath(server.root() + u'/' + dir + u'/' + name)));
    }

    // Folders changed on one connection: a relative folder is reached from the login
    // folder (so the server goes back there first), an absolute one directly, the login
    // folder by going back; each only once a request needs it, and stores land there.
    void changingFolders()
    {
        FtpServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QVERIFY(QDir(server.root()).mkpath(QStringLiteral("a/b")));
        QVERIFY(QDir(server.root()).mkpath(QStringLiteral("c")));
        QTemporaryDir local;
        const QString path = RandomFile(local.filePath(QStringLiteral("A.zip")), 1000);

        FtpClient client;
        connectTo(client, server, FtpProtocol::Ftp);
        try {
            client.connectAndLogin();
            client.changeDir(QStringLiteral("a"));
            client.changeDir(QStringLiteral("a/b"));
            client.put(path, QStringLiteral("1.zip"));
            client.changeDir(QStringLiteral("/c"));
            client.put(path, QStringLiteral("2.zip"));
            client.changeDir(QString());
            client.put(path, QStringLiteral("3.zip"));
            client.put(path, QStringLiteral("4.zip"));
            client.disconnect();
        } catch (const UserError& e) {
            QFAIL(qPrintable(e.text()));
        }

        const QStringList cwd = server.log().filter(QRegularExpression(QStringLiteral("^CWD ")));
        QCOMPARE(cwd, QStringList({QStringLiteral("CWD a"), QStringLiteral("CWD /"),
                                   QStringLiteral("CWD a/b"), QStringLiteral("CWD /c"),
                                   QStringLiteral("CWD /")}));
        const QDir root(server.root());
        QVERIFY(QFile::exists(root.filePath(QStringLiteral("a/b/1.zip"))));
        QVERIFY(QFile::exists(root.filePath(QStringLiteral("c/2.zip"))));
        QVERIFY(QFile::exists(root.filePath(QStringLiteral("3.zip"))));
        QVERIFY(QFile::exists(root.filePath(QStringLiteral("4.zip"))));
    }

    // A folder the server refuses fails at once with its reply, and the session goes on, on
    // the same connection, in the folder it was in.
    void refusedFolder()
    {
        FtpServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QVERIFY(QDir(server.root()).mkpath(QStringLiteral("in")));
        QTemporaryDir local;
        const QString path = RandomFile(local.filePath(QStringLiteral("A.zip")), 1000);

        FtpClient client;
        connectTo(client, server, FtpProtocol::Ftp);
        QString error;
        try {
            client.connectAndLogin();
            client.changeDir(QStringLiteral("in"));
            try {
                client.changeDir(QStringLiteral("missing"));
            } catch (const UserError& e) {
                error = e.text();
            }
            client.put(path, QStringLiteral("A.zip"));
            client.disconnect();
        } catch (const UserError& e) {
            QFAIL(qPrintable(e.text()));
        }
        QVERIFY2(error.contains(u"missing") && error.contains(u"550"), qPrintable(error));
        QVERIFY(QFile::exists(QDir(server.root()).filePath(QStringLiteral("in/A.zip"))));
        const QStringList log = server.log();
        QCOMPARE(log.count(u"CONNECT"), 1);
        // Where the refused CWD left the server is not told: back to the login folder and
        // into the folder again before the store.
        QCOMPARE(log.filter(QRegularExpression(QStringLiteral("^CWD "))),
                 QStringList({QStringLiteral("CWD in"), QStringLiteral("CWD /"),
                              QStringLiteral("CWD missing"), QStringLiteral("CWD /"),
                              QStringLiteral("CWD in")}));
    }

    // The login folder as PWD names it: quotes inside are doubled, text may follow.
    void pwdReply_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("path");
        QTest::newRow("root") << QStringList{"220 Welcome", "257 \"/\" is the current directory."}
                              << QStringLiteral("/");
        QTest::newRow("doubled quote")
            << QStringList{"257 \"/home/a \"\"b\"\"\" here"} << QStringLiteral("/home/a \"b\"");
        QTest::newRow("blank in path")
            << QStringList{"257 \"/data/My Files\""} << QStringLiteral("/data/My Files");
        QTest::newRow("no PWD reply") << QStringList{"230 Login successful."} << QString();
    }

    void pwdReply()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, path);
        QCOMPARE(FtpWorkingFolder::pathInPwdReply(lines), path);
    }
};

NEBULIFT_TEST_MAIN(TestFtpExchanges)

#include "tst_ftpexchanges.moc"
