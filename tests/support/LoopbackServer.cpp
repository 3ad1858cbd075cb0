/*
 * Holds either an FtpServer or an SftpServer, chosen once by the constructor. The common queries
 * are forwarded through server() to whichever one exists. Only user, password, fingerprint and
 * loginEvents look at the concrete type.
 */
#include "tests/support/LoopbackServer.h"

namespace TestSupport {

LoopbackServer::LoopbackServer(int protocol, const QString& fault, const QString& host)
{
    if (protocol == 3) {
        SftpServer::Options options;
        options.fault = fault;
        options.host = host;
        m_sftp = std::make_unique<SftpServer>(options);
        return;
    }
    FtpServer::Options options;
    options.fault = fault;
    options.host = host;
    // Any protocol number other than 1, 2 or 3 gives plain FTP.
    if (protocol == 1)
        options.tls = QStringLiteral("explicit");
    else if (protocol == 2)
        options.tls = QStringLiteral("implicit");
    m_ftp = std::make_unique<FtpServer>(options);
}

bool LoopbackServer::isRunning() const
{
    return server().isRunning();
}

QString LoopbackServer::errorString() const
{
    return server().errorString();
}

QString LoopbackServer::hostPort() const
{
    return server().hostPort();
}

QString LoopbackServer::root() const
{
    return server().root();
}

const ScriptServer& LoopbackServer::server() const
{
    // The constructor sets exactly one of the two pointers, so a null FTP server means the SFTP
    // one exists.
    if (m_ftp)
        return *m_ftp;
    return *m_sftp;
}

ScriptServer& LoopbackServer::server()
{
    if (m_ftp)
        return *m_ftp;
    return *m_sftp;
}

void LoopbackServer::reset()
{
    server().reset();
}

QString LoopbackServer::user() const
{
    return m_ftp ? m_ftp->user() : m_sftp->user();
}

QString LoopbackServer::password() const
{
    return m_ftp ? m_ftp->password() : m_sftp->password();
}

QString LoopbackServer::fingerprint() const
{
    if (m_sftp)
        return m_sftp->hostKeyFingerprint();
    return m_ftp->fingerprint();
}

QStringList LoopbackServer::log() const
{
    return server().log();
}

QStringList LoopbackServer::loginEvents() const
{
    const QStringList all = log();
    QStringList login;
    for (const QString& line : all) {
        // For FTP only USER and PASS count, so a TLS negotiation is not a login event: a log of
        // CONNECT, AUTH TLS, USER nebulift, PASS ****** yields the last two lines.
        if (m_sftp ? line.startsWith(QStringLiteral("AUTH "))
                   : line.startsWith(QStringLiteral("USER")) ||
                         line.startsWith(QStringLiteral("PASS")))
            login << line;
    }
    return login;
}

} // namespace TestSupport
