/*
 * Runs the Python FTP test server script as a child process through ScriptServer, which is given
 * commands.log as its log name. The constructor starts the server at once and turns the options
 * into command-line flags. When TLS is set, the work folder is passed as the certificate folder,
 * and caFile, certificateFile and fingerprint read their files from there. closedPort gives a
 * loopback port that nothing is listening on.
 */
#include "tests/support/FtpServer.h"

#include <QCryptographicHash>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {

FtpServer::FtpServer() : FtpServer(Options{}) {}

FtpServer::FtpServer(const Options& options)
    : ScriptServer(QStringLiteral("commands.log")), m_options(options)
{
    // The server runs as soon as the object exists; start returns without running it when
    // foldersReady is false.
    start();
}

QString FtpServer::scriptPath()
{
    // The script's folder comes from a macro set at build time.
    return QStringLiteral(NEBULIFT_TEST_SUPPORT_DIR "/ftpserver.py");
}

quint16 FtpServer::closedPort()
{
    // Bind a free port and let it go again: nothing listens there right after.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // On any failure the fallback port is 1.
    if (fd < 0)
        return 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname then reports.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    quint16 port = 1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

void FtpServer::start()
{
    if (!foldersReady())
        return;
    QStringList args{scriptPath(),
                     QStringLiteral("--root"),
                     m_root.path(),
                     QStringLiteral("--user"),
                     m_options.user,
                     QStringLiteral("--password"),
                     m_options.password,
                     QStringLiteral("--port"),
                     QStringLiteral("0"),
                     QStringLiteral("--log"),
                     logFile()};
    args << QStringLiteral("--host") << m_options.host;
    m_host = m_options.host;
    // A read-only account is added only when its user name is set, and it is passed as
    // user:password.
    if (!m_options.readOnlyUser.isEmpty())
        args << QStringLiteral("--readonly-user")
             << m_options.readOnlyUser + u':' + m_options.readOnlyPassword;
    // Faults are separated by spaces in the option, and each one becomes its own --fault flag.
    for (const QString& fault : m_options.fault.split(u' ', Qt::SkipEmptyParts))
        args << QStringLiteral("--fault") << fault;
    // TLS flags are added only when a TLS mode is set.
    if (!m_options.tls.isEmpty())
        args << QStringLiteral("--tls") << m_options.tls << QStringLiteral("--certificate")
             << m_options.certificate << QStringLiteral("--cert-dir") << m_work.path();

    run(QStringLiteral("FTP server"), args, 15000);
}

QString FtpServer::caFile() const
{
    return m_work.filePath(QStringLiteral("ca.pem"));
}

QString FtpServer::certificateFile() const
{
    return m_work.filePath(QStringLiteral("server.pem"));
}

QString FtpServer::fingerprint() const
{
    // Only the first certificate in the file is hashed; the result is empty when the file cannot
    // be read or the markers are missing or out of order.
    QFile file(certificateFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray pem = file.readAll();
    const QByteArray begin = "-----BEGIN CERTIFICATE-----";
    const qsizetype from = pem.indexOf(begin);
    const qsizetype to = pem.indexOf("-----END CERTIFICATE-----");
    if (from < 0 || to < from)
        return {};
    // The Base64 body between the markers decodes to the certificate's DER bytes; fromBase64 in
    // its default mode skips the line breaks.
    const QByteArray der =
        QByteArray::fromBase64(pem.mid(from + begin.size(), to - from - begin.size()));
    // The result is SHA256: followed by the unpadded Base64 of the DER bytes' SHA-256.
    return QStringLiteral("SHA256:") +
           QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::OmitTrailingEquals));
}

} // namespace TestSupport
