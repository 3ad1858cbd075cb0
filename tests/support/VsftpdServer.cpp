/*
 * Runs a private vsftpd for the tests and watches it. The constructor checks for the program and
 * the two temporary folders, then tries up to three loopback ports; for each it writes a config
 * into the work folder, starts vsftpd and waits for its "220" greeting. A nonzero m_port is the
 * running flag, and m_error keeps the text of the last failure. commands() reads the protocol log
 * that the config turns on. cutConnections() and stop() find the processes vsftpd forked through
 * /proc and signal them by PID.
 */
#include "tests/support/VsftpdServer.h"

#include "tests/support/LoopbackPort.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {

namespace {

// An unreadable path gives an empty string, so a missing log or /proc entry reads as no text
// rather than an error.
QString ReadText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The processes `pid` started, and theirs.
QList<qint64> Descendants(qint64 pid)
{
    // The children file lists the PIDs of that task's children, separated by spaces. Recursing on
    // each adds grandchildren right after their parent, and an empty or unreadable file ends the
    // recursion.
    const QString children =
        ReadText(QStringLiteral("/proc/%1/task/%1/children").arg(pid)).trimmed();
    QList<qint64> found;
    for (const QString& child : children.split(u' ', Qt::SkipEmptyParts)) {
        found << child.toLongLong();
        found << Descendants(child.toLongLong());
    }
    return found;
}

// Whether an FTP greeting comes from the port within a second.
bool Greets(int port)
{
    // The connect blocks, but on loopback a closed port is refused at once. The socket is closed
    // whatever the outcome.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool greeted = false;
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        pollfd p{s, POLLIN, 0};
        char buffer[4] = {};
        // poll waits at most 1000 ms. Exactly three bytes must arrive and must be "220", the FTP
        // ready reply, so a short read counts as no greeting.
        greeted = ::poll(&p, 1, 1000) == 1 && ::recv(s, buffer, 3, 0) == 3 &&
                  QByteArray(buffer, 3) == "220";
    }
    ::close(s);
    return greeted;
}

} // namespace

// missing() runs first so that errorString() names the package. Any early return leaves m_port at
// 0, which makes isRunning() false.
VsftpdServer::VsftpdServer(int maxRate) : m_maxRate(maxRate)
{
    m_error = missing();
    if (!m_error.isEmpty())
        return;
    if (!m_root.isValid() || !m_work.isValid()) {
        m_error = QStringLiteral("cannot create temporary folders");
        return;
    }
    // A port picked as free can be taken again before vsftpd binds it; try a few.
    for (int attempt = 0; attempt < 3 && m_port == 0; ++attempt) {
        // A lookup that returns 0 uses up that attempt without starting anything. A failed
        // startOnce leaves its message in m_error and stops the process, so the next attempt
        // starts clean.
        const int port = UnusedLoopbackPort();
        if (port != 0 && startOnce(port))
            m_port = quint16(port);
    }
}

VsftpdServer::~VsftpdServer()
{
    // stop() also kills the connection processes vsftpd forked, not only the listener.
    stop();
}

QString VsftpdServer::missing()
{
    if (!QFileInfo(program()).isExecutable())
        return QStringLiteral("%1 is missing (Debian package vsftpd)").arg(program());
    return {};
}

// Reads the whole log again on each call.
QStringList VsftpdServer::commands() const
{
    // "Fri Dec 18 01:50:00 2026 [pid 42] [ftp] FTP command: Client "127.0.0.1", "APPE x""
    static const QRegularExpression command(
        QStringLiteral("FTP command: Client \"[^\"]*\", \"(.*)\"$"));
    QStringList found;
    const QString log = ReadText(m_work.filePath(QStringLiteral("vsftpd.log")));
    for (const QString& line : log.split(u'\n')) {
        // Trimming removes a trailing carriage return. The greedy group runs to the last quote on
        // the line, so a command that contains quotes keeps them: a line ending in `"APPE x"`
        // yields `APPE x`.
        const QRegularExpressionMatch match = command.match(line.trimmed());
        if (match.hasMatch())
            found << match.captured(1);
    }
    return found;
}

int VsftpdServer::cutConnections()
{
    // When vsftpd is not running, processId() is 0 and no /proc entry exists for it, so nothing is
    // signalled and 0 is returned. The count includes processes that may already have exited.
    const QList<qint64> pids = Descendants(m_process.processId());
    for (const qint64 pid : pids)
        ::kill(pid_t(pid), SIGKILL);
    return int(pids.size());
}

// The config is truncated and rewritten on each attempt, so only the newest port is in it.
bool VsftpdServer::startOnce(int port)
{
    // run_as_launching_user: no root, no PAM, no chroot, no system account; the anonymous
    // login is this folder's one account. Passive and active data connections on loopback.
    const QString config = m_work.filePath(QStringLiteral("vsftpd.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = QStringLiteral("cannot write ") + config;
        return false;
    }
    // The placeholders are %1 port, %2 served folder, %3 log and %4 rate; the two-string arg fills
    // %2 and %3 in one call. The log sits in the work folder, so the served folder starts empty.
    // background=NO keeps vsftpd in the foreground, so the PID QProcess holds is the listener's.
    file.write(QStringLiteral("listen=YES\n"
                              "listen_ipv6=NO\n"
                              "listen_address=127.0.0.1\n"
                              "listen_port=%1\n"
                              "background=NO\n"
                              "run_as_launching_user=YES\n"
                              "seccomp_sandbox=NO\n"
                              "anonymous_enable=YES\n"
                              "local_enable=NO\n"
                              "no_anon_password=YES\n"
                              "anon_root=%2\n"
                              "write_enable=YES\n"
                              "anon_upload_enable=YES\n"
                              "anon_mkdir_write_enable=YES\n"
                              "anon_other_write_enable=YES\n"
                              "anon_umask=022\n"
                              "force_dot_files=YES\n"
                              "pasv_enable=YES\n"
                              "pasv_address=127.0.0.1\n"
                              "port_enable=YES\n"
                              "connect_from_port_20=NO\n"
                              "xferlog_enable=YES\n"
                              "xferlog_std_format=NO\n"
                              "log_ftp_protocol=YES\n"
                              "vsftpd_log_file=%3\n"
                              "anon_max_rate=%4\n")
                   .arg(port)
                   .arg(m_root.path(), m_work.filePath(QStringLiteral("vsftpd.log")))
                   .arg(m_maxRate)
                   .toUtf8());
    file.close();
    const QString output = m_work.filePath(QStringLiteral("vsftpd.out"));
    m_process.setStandardOutputFile(output);
    // stderr is appended to the same file as stdout, so both streams can be quoted in the failure
    // message.
    m_process.setStandardErrorFile(output, QIODevice::Append);
    m_process.start(program(), {config});
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(program(), m_process.errorString());
        return false;
    }
    // Each pass tries a greeting (up to 1 s), then waits up to 100 ms for an exit, which also
    // paces the loop. A vsftpd that exits early, for example because the port was taken, ends the
    // loop before the 20 s deadline, so another port can be tried.
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (Greets(port)) {
            m_error.clear();
            return true;
        }
        if (m_process.state() == QProcess::NotRunning || m_process.waitForFinished(100))
            break;
    }
    m_error = QStringLiteral("vsftpd did not start: %1").arg(ReadText(output).trimmed());
    // Stopping here leaves no stray listener, and m_process can be started again on the next port.
    stop();
    return false;
}

// Returns at once when nothing runs, so the destructor after a failed start does nothing. Children
// get SIGKILL first, then vsftpd gets SIGTERM and 10 s, then QProcess::kill and 5 s more.
void VsftpdServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    cutConnections();
    const qint64 pid = m_process.processId();
    if (pid > 0)
        ::kill(pid_t(pid), SIGTERM);
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

} // namespace TestSupport
