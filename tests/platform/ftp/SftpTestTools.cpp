/*
 * Drives OpenSSH's ssh-keygen through QProcess to make the key pairs for the SFTP login tests, and
 * writes the authorized_keys file a server is started with. makeLoginKeys makes its four keys
 * first and only then joins three of the .pub files into authorized_keys. point sets a client up
 * for SFTP with the server's account and known_hosts file.
 */
#include "tests/platform/ftp/SftpTestTools.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace SftpTestTools {

QString tool(const QString& program, const QStringList& args, bool* ok,
             const QProcessEnvironment& env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // The tool gets 10 s to start and 30 s to finish. finished is false when the tool never
    // started, and ok needs a normal exit with code 0.
    const bool started = p.waitForStarted(10000);
    const bool finished = started && p.waitForFinished(30000);
    *ok = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    // A tool that never started is named with its package instead of its output; one that started
    // but failed returns its merged stdout and stderr.
    if (!started)
        return QStringLiteral("%1 cannot be started (Debian package openssh-client)").arg(program);
    return QString::fromUtf8(p.readAll());
}

QString missingTools()
{
    // The server's own check runs first, so its message wins over a missing ssh-keygen.
    if (const QString server = TestSupport::SftpServer::missing(); !server.isEmpty())
        return server;
    if (QStandardPaths::findExecutable(QStringLiteral("ssh-keygen")).isEmpty())
        return QStringLiteral("ssh-keygen is missing (Debian package openssh-client)");
    return {};
}

QString makeKey(const QString& dir, const QString& name, const QString& type,
                const QString& passphrase, QString* error)
{
    const QString path = dir + u'/' + name;
    // Old files of the same name are removed so that ssh-keygen does not meet an existing key at
    // the path.
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".pub"));
    bool ok = false;
    const QString out =
        tool(QStringLiteral("ssh-keygen"),
             {QStringLiteral("-q"), QStringLiteral("-t"), type, QStringLiteral("-N"), passphrase,
              QStringLiteral("-C"), QStringLiteral("test"), QStringLiteral("-f"), path},
             &ok);
    // error is written only on failure and never cleared, so in makeLoginKeys a later key's
    // success keeps an earlier key's error.
    if (!ok)
        *error = out;
    return path;
}

LoginKeys makeLoginKeys(const QString& dir, QString* error)
{
    LoginKeys keys;
    keys.ed25519 = makeKey(dir, QStringLiteral("id_ed25519"), QStringLiteral("ed25519"),
                           QStringLiteral("pass phrase"), error);
    keys.rsa = makeKey(dir, QStringLiteral("id_rsa"), QStringLiteral("rsa"), QString(), error);
    keys.ecdsa =
        makeKey(dir, QStringLiteral("id_ecdsa"), QStringLiteral("ecdsa"), QString(), error);
    keys.stranger =
        makeKey(dir, QStringLiteral("id_stranger"), QStringLiteral("ed25519"), QString(), error);
    keys.authorized = dir + QStringLiteral("/authorized_keys");
    // id_stranger's .pub is left out, so a server built from this file does not take that key.
    writeText(keys.authorized, readAll(keys.ed25519 + QStringLiteral(".pub")) +
                                   readAll(keys.rsa + QStringLiteral(".pub")) +
                                   readAll(keys.ecdsa + QStringLiteral(".pub")));
    return keys;
}

std::unique_ptr<TestSupport::SftpServer> serverTaking(const QString& authorizedKeys)
{
    TestSupport::SftpServer::Options options;
    options.authorizedKeysFile = authorizedKeys;
    return std::make_unique<TestSupport::SftpServer>(options);
}

QString readAll(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as an empty string.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void writeText(const QString& path, const QString& text)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text.toUtf8());
}

void point(FtpClient& client, const TestSupport::SftpServer& server)
{
    client.setProtocol(FtpProtocol::Sftp);
    client.setHost(server.hostPort());
    client.setUsername(server.user());
    client.setPassword(server.password());
    // Over SFTP, the server's host key is trusted through its known_hosts file rather than a
    // fingerprint.
    client.setKnownHostsFiles({server.knownHostsFile()});
}

} // namespace SftpTestTools
