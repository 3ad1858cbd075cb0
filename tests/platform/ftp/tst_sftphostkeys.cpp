// SFTP host keys against a real asyncssh server on loopback: the server's key checked against
// known_hosts files in OpenSSH's own formats, the key type asked for, and a key added by
// "Trust always" that a new client accepts.

#include "platform/error/UserError.h"
#include "platform/ftp/FtpClient.h"
#include "platform/ftp/KnownHosts.h"
#include "tests/platform/ftp/SftpTestTools.h"
#include "tests/support/SftpServer.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using TestSupport::SftpServer;
using namespace SftpTestTools;

// Every test starts its own loopback server, so no state carries over between tests except the
// files under m_files; each row of hostKeys rewrites the known_hosts files it uses there.
class TestSftpHostKeys : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The ecdsa key pair is made once for the whole run; only its public half is used, as the
    // %ECDSA placeholder in hostKeys rows.
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        const QString missing = missingTools();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        QString error;
        m_ecKey = makeKey(m_files.path(), QStringLiteral("id_ecdsa"), QStringLiteral("ecdsa"),
                          QString(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // The server's key against the known_hosts files: what passes, what is refused before
    // any password or key signature leaves, and what no trust can override.
    void hostKeys_data()
    {
        // Besides these two, %PORT is the bare port, %OTHERLINE is the type and key of an
        // unrelated ed25519 key, %OTHER is that key's base64 alone, and %ECDSA is the ecdsa key's
        // line; "--\n" splits the text into separate files, and "HASHED" stands for a line hashed
        // by ssh-keygen.
        QTest::addColumn<QString>("knownHosts"); // %ENTRY: [127.0.0.1]:port  %KEY: its key
        // Fingerprints trusted for this server: "none" | "own" (its key, beside another) |
        // "other"
        QTest::addColumn<QString>("trusted");
        QTest::addColumn<QString>("outcome"); // "ok" | "unknown" | "changed"
        const auto row = [](const char* name, const char* knownHosts, const char* trusted,
                            const char* outcome) {
            QTest::newRow(name) << knownHosts << trusted << outcome;
        };

        row("listed", "%ENTRY %KEY\n", "none", "ok");
        // Only the last line matches, with %ENTRY second in its comma list and a trailing comment;
        // the @cert-authority line matches every host with another key, yet must not make the
        // server's key count as changed.
        row("listed among other hosts with comments and markers",
            "# mine\nother.example ssh-ed25519 %OTHER\n@cert-authority * %OTHERLINE\n"
            "elsewhere,%ENTRY %KEY comment\n",
            "none", "ok");
        row("hashed entry", "HASHED", "none", "ok");
        row("wildcard pattern", "[127.0.0.?]:%PORT %KEY\n", "none", "ok");
        // A negation wins wherever it stands in the list.
        row("negated pattern", "[127.0.0.*]:%PORT,!%ENTRY %KEY\n", "none", "unknown");
        row("negated pattern first", "!%ENTRY,[127.0.0.*]:%PORT %KEY\n", "none", "unknown");
        row("no file", "", "none", "unknown");
        // Port 1 is never the server's port, so the bracketed host matches only by address and the
        // entry is not used.
        row("same host, other port", "[127.0.0.1]:1 %KEY\n", "none", "unknown");
        // The server does not listen on 22, so an unbracketed host, read as port 22, does not
        // match.
        row("plain host means port 22", "127.0.0.1 %KEY\n", "none", "unknown");
        row("unknown, fingerprint trusted", "", "own", "ok");
        // Another key trusted for the server vouches for nothing but itself.
        row("unknown, another fingerprint trusted", "", "other", "unknown");
        // The server here has only an ed25519 key, so a listed ecdsa key is another type and gives
        // "unknown", not "changed".
        row("another key type listed", "%ENTRY %ECDSA\n", "none", "unknown");
        row("changed", "%ENTRY %OTHERLINE\n", "none", "changed");
        // A trusted fingerprint does not override a known_hosts entry that lists a different key.
        row("changed, fingerprint trusted", "%ENTRY %OTHERLINE\n", "own", "changed");
        // The first file holds the other key and the second the server's own; a match in any file
        // is enough.
        row("changed in one file, listed in the other", "%ENTRY %OTHERLINE\n--\n%ENTRY %KEY\n",
            "none", "ok");
        // A @revoked line wins over both the plain listing and the trusted fingerprint.
        row("revoked", "@revoked %ENTRY %KEY\n%ENTRY %KEY\n", "own", "changed");
    }

    void hostKeys()
    {
        QFETCH(QString, knownHosts);
        QFETCH(QString, trusted);
        QFETCH(QString, outcome);

        SftpServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QString error;
        const QString other = makeKey(m_files.path(), QStringLiteral("other_host"),
                                      QStringLiteral("ed25519"), QString(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // section(' ', 0, 1) keeps the first two space-separated fields, the key type and its
        // base64, and drops the comment.
        const QString otherLine = readAll(other + QStringLiteral(".pub")).section(u' ', 0, 1);
        // The bracketed form is needed because the server's port is not 22.
        const QString entry = QStringLiteral("[127.0.0.1]:%1").arg(server.port());

        QStringList files;
        // The plain line is written first, and ssh-keygen -H then rewrites the file in place; the
        // "|1|" prefix shows that the hashing took place.
        if (knownHosts == u"HASHED") {
            // ssh-keygen itself hashes the line, so the format is OpenSSH's own.
            files << m_files.filePath(QStringLiteral("hashed_known_hosts"));
            writeText(files.first(), entry + u' ' + server.hostKeyLine() + u'\n');
            bool ok = false;
            const QString out =
                tool(QStringLiteral("ssh-keygen"),
                     {QStringLiteral("-H"), QStringLiteral("-f"), files.first()}, &ok);
            QVERIFY2(ok, qPrintable(out));
            QVERIFY(readAll(files.first()).startsWith(u"|1|"));
        } else if (!knownHosts.isEmpty()) {
            const QStringList parts = knownHosts.split(QStringLiteral("--\n"));
            for (int i = 0; i < parts.size(); ++i) {
                QString text = parts.at(i);
                // %OTHERLINE has to be replaced before %OTHER, which is its prefix; in the other
                // order, "%OTHERLINE" would turn into the base64 key followed by "LINE".
                text.replace(QStringLiteral("%ENTRY"), entry)
                    .replace(QStringLiteral("%PORT"), QString::number(server.port()))
                    .replace(QStringLiteral("%KEY"), server.hostKeyLine())
                    .replace(QStringLiteral("%OTHERLINE"), otherLine)
                    .replace(QStringLiteral("%OTHER"), otherLine.section(u' ', 1, 1))
                    .replace(QStringLiteral("%ECDSA"),
                             readAll(m_ecKey + QStringLiteral(".pub")).section(u' ', 0, 1));
                files << m_files.filePath(QStringLiteral("known_hosts_%1").arg(i));
                writeText(files.last(), text);
            }
        } else {
            // This path is never written, so the client is given a known_hosts file that does not
            // exist.
            files << m_files.filePath(QStringLiteral("no_such_known_hosts"));
        }

        FtpClient client;
        point(client, server);
        client.setKnownHostsFiles(files);
        // A fingerprint that is not the server's key, in the same SHA256 form, so the "own" and
        // "other" rows differ only by whether the server's fingerprint is in the list.
        const QString another =
            QStringLiteral("SHA256:2y0sR5ATDV6XfrBRrjVwX/PBJ7YrbbpVmx1dbDnOp6Q");
        if (trusted == u"own")
            client.setTrustedFingerprints({another, server.hostKeyFingerprint()});
        else if (trusted == u"other")
            client.setTrustedFingerprints({another});
        QString message;
        bool refused = false;
        FtpPeerIdentity identity;
        try {
            client.connectAndLogin();
            client.changeDir(QString());
        } catch (const FtpPeerNotTrusted& e) {
            refused = true;
            identity = e.identity();
            message = e.text();
        } catch (const UserError& e) {
            QFAIL(qPrintable(e.text()));
        }
        client.disconnect();
        const QStringList log = server.log();
        qInfo().noquote() << message;

        if (outcome == u"ok") {
            QVERIFY2(!refused, qPrintable(message));
            // The server log shows that the password login reached it and succeeded.
            QVERIFY(log.contains(QStringLiteral("AUTH password %1 ok").arg(server.user())));
            return;
        }
        QVERIFY(refused);
        // Nothing of the login left the machine: the server never heard a user name.
        QVERIFY2(log.filter(QStringLiteral("AUTH")).isEmpty(), qPrintable(log.join(u'|')));
        QCOMPARE(identity.kind, FtpPeerIdentity::Kind::HostKey);
        // The refusal carries the server's host:port, its fingerprint and key type, and the raw
        // key, whose base64 must equal the second field of the server's key line.
        QCOMPARE(identity.server, server.hostPort());
        QCOMPARE(identity.fingerprint, server.hostKeyFingerprint());
        QCOMPARE(identity.keyType, QStringLiteral("ssh-ed25519"));
        QCOMPARE(QString::fromLatin1(identity.keyBlob.toBase64()),
                 server.hostKeyLine().section(u' ', 1, 1));
        QVERIFY2(message.contains(identity.fingerprint), qPrintable(message));
        if (outcome == u"unknown") {
            QCOMPARE(identity.problem, FtpPeerIdentity::Problem::Unknown);
        } else {
            QCOMPARE(identity.problem, FtpPeerIdentity::Problem::Changed);
            // For these rows the line that conflicts is always in the first file, which the
            // warning must name.
            QVERIFY2(message.contains(u"WARNING") && message.contains(files.first()),
                     qPrintable(message));
            QVERIFY(!identity.trustedFingerprint.isEmpty());
        }
    }

    // A server with two keys shows the one the known_hosts files list, whichever type the
    // library would pick first on its own, so a known server never looks unknown.
    void knownKeyTypeIsAskedFor_data()
    {
        QTest::addColumn<QString>("listed"); // which of the server's keys is listed
        QTest::newRow("ed25519 listed") << "ed25519";
        QTest::newRow("ecdsa listed") << "ecdsa";
    }

    void knownKeyTypeIsAskedFor()
    {
        QFETCH(QString, listed);
        SftpServer::Options options;
        options.extraHostKey = true;
        SftpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        // The main host key is ed25519 and the extra one ecdsa, matching the row names.
        const QString pub = listed == u"ed25519"
                                ? readAll(server.hostKeyFile() + QStringLiteral(".pub"))
                                : readAll(server.extraHostKeyFile() + QStringLiteral(".pub"));
        const QString file = m_files.filePath(QStringLiteral("two_keys_known_hosts"));
        writeText(file, QStringLiteral("[127.0.0.1]:%1 %2\n")
                            .arg(server.port())
                            .arg(pub.section(u' ', 0, 1).trimmed()));
        FtpClient client;
        point(client, server);
        client.setKnownHostsFiles({file});
        // With the listed key asked for, the connection succeeds whichever of the two keys is
        // listed; a refusal throws and fails the test.
        try {
            client.connectAndLogin();
        } catch (const UserError& e) {
            QFAIL(qPrintable(e.text()));
        }
        client.disconnect();
    }

    // "Trust always": the key goes into a known_hosts file that did not exist, in OpenSSH's
    // own format, and a new client accepts the server from it.
    void addedKeyIsKnown()
    {
        SftpServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        // Neither folder exists yet, so the first add must create them; the checks below expect
        // the folder at mode 0700.
        const QString folder = m_files.filePath(QStringLiteral("fresh/nebulift"));
        const QString file = folder + QStringLiteral("/known_hosts");

        // With no file, the first client must refuse, and its refusal supplies the identity that
        // is added.
        FtpClient first;
        point(first, server);
        first.setKnownHostsFiles({file});
        FtpPeerIdentity identity;
        try {
            first.connectAndLogin();
            QFAIL("an unknown key was accepted");
        } catch (const FtpPeerNotTrusted& e) {
            identity = e.identity();
        }
        first.disconnect();
        try {
            // Loopback with the server's port has to be written as a bracketed entry, which
            // ssh-keygen -F looks up below.
            KnownHosts::add(file, server.host(), server.port(), identity);
            // A line already there without its line break stays a line of its own.
            QFile f(file);
            QVERIFY(f.open(QIODevice::Append));
            // This appends a line with no trailing line break, so the next add must start a line
            // of its own.
            f.write("other.example ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIB");
            f.close();
            // The host is given in mixed case with port 22; it is expected to be stored in lower
            // case and without brackets.
            KnownHosts::add(file, QStringLiteral("Observatory.Example"), 22, identity);
        } catch (const UserError& e) {
            QFAIL(qPrintable(e.text()));
        }
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
        // The file must be readable by its owner only (0600), and the created folder must be 0700.
        QCOMPARE(int(st.st_mode & 0777), 0600);
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0700);
        const QStringList lines = readAll(file).split(u'\n', Qt::SkipEmptyParts);
        // The three lines are the first add, the appended line and the second add; empty parts are
        // skipped, so the final line break does not count.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.last(), QStringLiteral("observatory.example ") + server.hostKeyLine());

        bool ok = false;
        // ssh-keygen -F finds the bracketed entry and -lf lists its fingerprint, so OpenSSH itself
        // reads the file as written.
        const QString found =
            tool(QStringLiteral("ssh-keygen"),
                 {QStringLiteral("-F"), QStringLiteral("[127.0.0.1]:%1").arg(server.port()),
                  QStringLiteral("-f"), file},
                 &ok);
        QVERIFY2(ok && found.contains(server.hostKeyLine()), qPrintable(found));
        const QString listed =
            tool(QStringLiteral("ssh-keygen"), {QStringLiteral("-lf"), file}, &ok);
        QVERIFY2(listed.contains(identity.fingerprint), qPrintable(listed));

        FtpClient second;
        point(second, server);
        // The first file in the list does not exist, and the lookup must still go on to the
        // second.
        second.setKnownHostsFiles({m_files.filePath(QStringLiteral("absent")), file});
        try {
            second.connectAndLogin();
        } catch (const UserError& e) {
            QFAIL(qPrintable(e.text()));
        }
        second.disconnect();
    }

private:
    // The folder lives for the whole run and holds the keys, known_hosts files and folders made by
    // all the tests.
    QTemporaryDir m_files;
    // The path of the private key; ".pub" is appended wherever the public line is read.
    QString m_ecKey;
};

NEBULIFT_TEST_CORE_MAIN(TestSftpHostKeys)
#include "tst_sftphostkeys.moc"
