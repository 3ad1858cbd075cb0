#include "FtpServer.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {

FtpServer::FtpServer() : FtpServer(Options{}) {}

FtpServer::FtpServer(const Options& options) : m_options(options)
{
    start();
}

FtpServer::~FtpServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

QString FtpServer::scriptPath()
{
    return QStringLiteral(NEBULIFT_TEST_SUPPORT_DIR "/ftpserver.py");
}

QString FtpServer::python()
{
    // The Debian interpreter, which has python3-pyftpdlib; another python3 may come first
    // on PATH.
    return QStringLiteral("/usr/bin/python3");
}

quint16 FtpServer::closedPort()
{
    // Bind a free port and let it go again: nothing listens there right after.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
    if (!m_root.isValid() || !m_work.isValid()) {
        m_error = QStringLiteral("cannot create temporary folders");
        return;
    }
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
                     m_work.filePath(QStringLiteral("commands.log"))};
    if (!m_options.readOnlyUser.isEmpty())
        args << QStringLiteral("--readonly-user")
             << m_options.readOnlyUser + u':' + m_options.readOnlyPassword;
    if (!m_options.fault.isEmpty())
        args << QStringLiteral("--fault") << m_options.fault;
    if (!m_options.tls.isEmpty())
        args << QStringLiteral("--tls") << m_options.tls << QStringLiteral("--certificate")
             << m_options.certificate << QStringLiteral("--cert-dir") << m_work.path();

    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(python(), args);
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(python(), m_process.errorString());
        return;
    }
    QDeadlineTimer deadline(15000);
    QByteArray out;
    while (!out.contains('\n') && !deadline.hasExpired() &&
           m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        out += m_process.readAllStandardOutput();
    }
    const QByteArray line = out.left(out.indexOf('\n')).trimmed();
    if (line.startsWith("PORT ")) {
        m_port = quint16(line.mid(5).toUInt());
    }
    if (m_port == 0) {
        m_error =
            QStringLiteral("FTP server did not start: %1 %2")
                .arg(QString::fromUtf8(out), QString::fromUtf8(m_process.readAllStandardError()));
    }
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
    QFile file(certificateFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray pem = file.readAll();
    const QByteArray begin = "-----BEGIN CERTIFICATE-----";
    const qsizetype from = pem.indexOf(begin);
    const qsizetype to = pem.indexOf("-----END CERTIFICATE-----");
    if (from < 0 || to < from)
        return {};
    const QByteArray der =
        QByteArray::fromBase64(pem.mid(from + begin.size(), to - from - begin.size()));
    return QStringLiteral("SHA256:") +
           QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::OmitTrailingEquals));
}

QStringList FtpServer::log() const
{
    QFile file(m_work.filePath(QStringLiteral("commands.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    lines.removeAll(QString());
    return lines;
}

void FtpServer::clearLog()
{
    QFile file(m_work.filePath(QStringLiteral("commands.log")));
    file.resize(0);
}

} // namespace TestSupport
