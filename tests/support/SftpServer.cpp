#include "SftpServer.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>

namespace TestSupport {

SftpServer::SftpServer() : SftpServer(Options{}) {}

SftpServer::SftpServer(const Options& options) : m_options(options)
{
    start();
}

SftpServer::~SftpServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

QString SftpServer::scriptPath()
{
    return QStringLiteral(NEBULIFT_TEST_SUPPORT_DIR "/sftpserver.py");
}

QString SftpServer::python()
{
    return QStringLiteral("/usr/bin/python3");
}

QString SftpServer::missing()
{
    QProcess probe;
    probe.start(python(), {QStringLiteral("-c"), QStringLiteral("import asyncssh")});
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0)
        return QStringLiteral("the SFTP test server needs the Debian package python3-asyncssh "
                              "(python3 -c 'import asyncssh' failed)");
    return {};
}

void SftpServer::start()
{
    if (!m_root.isValid() || !m_work.isValid()) {
        m_error = QStringLiteral("cannot create temporary folders");
        return;
    }
    if (const QString why = missing(); !why.isEmpty()) {
        m_error = why;
        return;
    }
    m_hostKey = m_options.hostKeyFile.isEmpty() ? m_work.filePath(QStringLiteral("host_key"))
                                                : m_options.hostKeyFile;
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
                     m_work.filePath(QStringLiteral("events.log"))};
    if (!m_options.readOnlyUser.isEmpty())
        args << QStringLiteral("--readonly-user")
             << m_options.readOnlyUser + u':' + m_options.readOnlyPassword;
    if (!m_options.authorizedKeysFile.isEmpty())
        args << QStringLiteral("--authorized-keys") << m_options.authorizedKeysFile;
    if (!m_options.fault.isEmpty())
        args << QStringLiteral("--fault") << m_options.fault;
    if (m_options.extraHostKey)
        args << QStringLiteral("--extra-host-key") << extraHostKeyFile();

    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(python(), args);
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(python(), m_process.errorString());
        return;
    }
    QDeadlineTimer deadline(30000);
    QByteArray out;
    while (!out.contains('\n') && !deadline.hasExpired() &&
           m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        out += m_process.readAllStandardOutput();
    }
    const QByteArray line = out.left(out.indexOf('\n')).trimmed();
    if (line.startsWith("PORT "))
        m_port = quint16(line.mid(5).toUInt());
    if (m_port == 0)
        m_error =
            QStringLiteral("SFTP server did not start: %1 %2")
                .arg(QString::fromUtf8(out), QString::fromUtf8(m_process.readAllStandardError()));
}

QString SftpServer::hostKeyLine() const
{
    QFile file(m_hostKey + QStringLiteral(".pub"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
    if (fields.size() < 2)
        return {};
    return QString::fromLatin1(fields.at(0) + ' ' + fields.at(1));
}

QString SftpServer::hostKeyFingerprint() const
{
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
                           .arg(m_port)
                           .arg(hostKeyLine())
                           .toLatin1());
    }
    return path;
}

QStringList SftpServer::log() const
{
    QFile file(m_work.filePath(QStringLiteral("events.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    lines.removeAll(QString());
    return lines;
}

void SftpServer::clearLog()
{
    QFile file(m_work.filePath(QStringLiteral("events.log")));
    file.resize(0);
}

} // namespace TestSupport
