/*
 * Starts the Python SFTP test server from the constructor. Once the base class has made its
 * folders and a one-time probe finds asyncssh, start() turns Options into the script's arguments
 * and hands them to run(), which waits for the port. The host-key helpers read the .pub file next
 * to the m_hostKey path. hostKeyLine() feeds both the fingerprint and the known_hosts file.
 */
#include "tests/support/SftpServer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

namespace TestSupport {

SftpServer::SftpServer() : SftpServer(Options{}) {}

SftpServer::SftpServer(const Options& options)
    : ScriptServer(QStringLiteral("events.log")), m_options(options)
{
    // When start() returns early, the port stays 0, so isRunning() is false and errorString()
    // holds the reason.
    start();
}

QString SftpServer::scriptPath()
{
    return QStringLiteral(NEBULIFT_TEST_SUPPORT_DIR "/sftpserver.py");
}

QString SftpServer::missing()
{
    // Importing asyncssh takes about as long as starting the server itself, and a package
    // does not come or go while a test program runs: one probe serves every server.
    static const QString why = [] {
        QProcess probe;
        probe.start(python(), {QStringLiteral("-c"), QStringLiteral("import asyncssh")});
        // A probe that times out, crashes or exits nonzero counts as missing, and that result
        // stays for the rest of the run.
        if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit ||
            probe.exitCode() != 0)
            return QStringLiteral("the SFTP test server needs the Debian package "
                                  "python3-asyncssh (python3 -c 'import asyncssh' failed)");
        return QString();
    }();
    return why;
}

void SftpServer::start()
{
    if (!foldersReady())
        return;
    if (const QString why = missing(); !why.isEmpty()) {
        m_error = why;
        return;
    }
    // With no hostKeyFile given, this names a file in the work folder that the server is to fill
    // with a fresh key.
    m_hostKey = m_options.hostKeyFile.isEmpty() ? m_work.filePath(QStringLiteral("host_key"))
                                                : m_options.hostKeyFile;
    // "-W ignore" comes before the script so the interpreter takes it. Port "0" asks for a free
    // port, which the script reports as "PORT <n>".
    QStringList args{QStringLiteral("-W"),
                     QStringLiteral("ignore"),
                     scriptPath(),
                     QStringLiteral("--root"),
                     m_root.path(),
                     QStringLiteral("--user"),
                     m_options.user,
                     QStringLiteral("--password"),
                     m_options.password,
                     QStringLiteral("--host-key"),
                     m_hostKey,
                     QStringLiteral("--port"),
                     QStringLiteral("0"),
                     QStringLiteral("--log"),
                     logFile()};
    args << QStringLiteral("--host") << m_options.host;
    // hostPort() and knownHostsFile() build the address from m_host, so it must match where the
    // server listens.
    m_host = m_options.host;
    // The read-only account goes as one argument, "reader:readonly" with the defaults.
    if (!m_options.readOnlyUser.isEmpty())
        args << QStringLiteral("--readonly-user")
             << m_options.readOnlyUser + u':' + m_options.readOnlyPassword;
    if (!m_options.authorizedKeysFile.isEmpty())
        args << QStringLiteral("--authorized-keys") << m_options.authorizedKeysFile;
    if (!m_options.fault.isEmpty())
        args << QStringLiteral("--fault") << m_options.fault;
    if (m_options.extraHostKey)
        args << QStringLiteral("--extra-host-key") << extraHostKeyFile();

    run(QStringLiteral("SFTP server"), args, 30000);
}

QString SftpServer::hostKeyLine() const
{
    QFile file(m_hostKey + QStringLiteral(".pub"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A line such as "ssh-ed25519 AAAA... comment" splits into three fields and the comment is
    // dropped. A file with fewer than two fields gives an empty string.
    const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
    if (fields.size() < 2)
        return {};
    return QString::fromLatin1(fields.at(0) + ' ' + fields.at(1));
}

QString SftpServer::hostKeyFingerprint() const
{
    // The second field is decoded back to the raw key blob before hashing. The 32-byte digest
    // encodes to 44 base64 characters ending in one '=', and that padding is stripped to match
    // ssh-keygen's 43-character form.
    const QByteArray blob = QByteArray::fromBase64(hostKeyLine().section(u' ', 1, 1).toLatin1());
    QByteArray b64 = QCryptographicHash::hash(blob, QCryptographicHash::Sha256).toBase64();
    while (b64.endsWith('='))
        b64.chop(1);
    return QStringLiteral("SHA256:") + QString::fromLatin1(b64);
}

QString SftpServer::knownHostsFile() const
{
    const QString path = m_work.filePath(QStringLiteral("known_hosts"));
    if (!QFile::exists(path)) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(QStringLiteral("[%1]:%2 %3\n")
                           .arg(host())
                           .arg(port())
                           .arg(hostKeyLine())
                           .toLatin1());
    }
    return path;
}

} // namespace TestSupport
