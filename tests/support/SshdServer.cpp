/*
 * Runs a private sshd in the foreground as a child, configured entirely from files in a temporary
 * work folder. start() checks the tools and makes the host and client keys with ssh-keygen. It
 * then makes up to three attempts: each picks a free loopback port, writes known_hosts and
 * sshd_config for it, starts sshd and watches sshd.log for "Server listening on". The same log
 * backs log() and sftpChannels(). cutConnections() and stop() signal processes by PID: sshd's
 * descendants found through /proc, and sshd itself.
 */
#include "tests/support/SshdServer.h"

#include "tests/support/LoopbackPort.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStandardPaths>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace TestSupport {

namespace {

// A file that cannot be opened reads as empty, so a log not yet written has no text.
QString ReadText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The processes `pid` started, and theirs, deepest last.
QList<qint64> Descendants(qint64 pid)
{
    // Each child is appended before its own children, depth first. For sshd 100 with child 200,
    // which has child 300, the result is [200, 300].
    const QString children =
        ReadText(QStringLiteral("/proc/%1/task/%1/children").arg(pid)).trimmed();
    QList<qint64> found;
    for (const QString& child : children.split(u' ', Qt::SkipEmptyParts)) {
        found << child.toLongLong();
        found << Descendants(child.toLongLong());
    }
    return found;
}

bool WriteText(const QString& path, const QString& text)
{
    QFile file(path);
    // Succeeds only when the byte count written equals the whole UTF-8 text.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(text.toUtf8()) == text.toUtf8().size();
}

// ssh-keygen -t ed25519 without a passphrase; empty when it worked, else its output.
QString MakeKey(const QString& path)
{
    QProcess keygen;
    keygen.setProcessChannelMode(QProcess::MergedChannels);
    // "-N" with an empty string sets no passphrase, and "-q" keeps normal output quiet, so the
    // merged output read on failure is what went wrong.
    keygen.start(QStringLiteral("ssh-keygen"),
                 {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                  QStringLiteral("-N"), QString(), QStringLiteral("-C"), QStringLiteral("test"),
                  QStringLiteral("-f"), path});
    if (!keygen.waitForFinished(30000) || keygen.exitCode() != 0)
        return QStringLiteral("ssh-keygen failed: ") + QString::fromUtf8(keygen.readAll());
    return {};
}

} // namespace

SshdServer::SshdServer() : SshdServer(Options{}) {}

SshdServer::SshdServer(const Options& options) : m_options(options)
{
    start();
}

SshdServer::~SshdServer()
{
    // stop() returns at once when sshd never started or has already exited.
    stop();
}

QString SshdServer::missing()
{
    if (!QFileInfo(program()).isExecutable())
        return QStringLiteral("%1 is missing (Debian package openssh-server)").arg(program());
    if (QStandardPaths::findExecutable(QStringLiteral("ssh-keygen")).isEmpty())
        return QStringLiteral("ssh-keygen is missing (Debian package openssh-client)");
    return {};
}

QString SshdServer::log() const
{
    return ReadText(m_work.filePath(QStringLiteral("sshd.log")));
}

int SshdServer::sftpChannels() const
{
    // The config's LogLevel VERBOSE makes sshd log this line for each sftp subsystem session. Each
    // call re-reads the whole log, so the count covers all connections since start.
    return int(log().count(QLatin1String("Starting session: subsystem 'sftp'")));
}

int SshdServer::cutConnections()
{
    // Only descendants are listed, never sshd itself, which is why it keeps listening. The count
    // returned is of PIDs found.
    const QList<qint64> pids = Descendants(m_process.processId());
    // All of them at once: a process left alive would hold the connection open.
    for (const qint64 pid : pids)
        ::kill(pid_t(pid), SIGKILL);
    return int(pids.size());
}

void SshdServer::start()
{
    m_error = missing();
    if (!m_error.isEmpty())
        return;
    if (!m_root.isValid() || !m_work.isValid()) {
        m_error = QStringLiteral("cannot create temporary folders");
        return;
    }
    const passwd* account = ::getpwuid(::getuid());
    // The user name is empty when the account has no passwd entry.
    m_user = account != nullptr ? QString::fromLocal8Bit(account->pw_name) : QString();
    // Run as root, sshd separates its privileges into an empty folder that Debian's service
    // makes at boot; a machine that never started the service has none.
    if (::geteuid() == 0 && !QDir().mkpath(QStringLiteral("/run/sshd"))) {
        m_error = QStringLiteral("sshd needs the folder /run/sshd, which cannot be made");
        return;
    }
    if (!makeKeys())
        return;
    // A port picked as free can be taken again before sshd binds it; try a few.
    for (int attempt = 0; attempt < 3 && m_port == 0; ++attempt) {
        // The loop ends at the first success because m_port becomes nonzero. After a failed
        // attempt, m_error holds that attempt's reason.
        const int port = UnusedLoopbackPort();
        if (port != 0 && startOnce(port))
            m_port = quint16(port);
    }
}

bool SshdServer::makeKeys()
{
    // The second key is made only when the first worked. authorized_keys gets the client's public
    // key, so sshd lets the current user log in with keyFile().
    const QString hostKey = m_work.filePath(QStringLiteral("host_key"));
    m_error = MakeKey(hostKey);
    if (m_error.isEmpty())
        m_error = MakeKey(keyFile());
    if (!m_error.isEmpty())
        return false;
    const QString authorized = m_work.filePath(QStringLiteral("authorized_keys"));
    if (!WriteText(authorized, ReadText(keyFile() + QStringLiteral(".pub")))) {
        m_error = QStringLiteral("cannot write ") + authorized;
        return false;
    }
    return true;
}

void SshdServer::writeConfig(int port)
{
    // Fields 0 and 1 keep "ssh-ed25519 <base64>" and drop the "test" comment that ssh-keygen's -C
    // wrote.
    const QString hostLine =
        ReadText(m_work.filePath(QStringLiteral("host_key.pub"))).section(u' ', 0, 1).trimmed();
    // Both files are rewritten on each attempt, for that attempt's port. In the config, each arg
    // fills the lowest marker left: the port %1, the two paths %2 and %3, maxSessions %4.
    WriteText(knownHostsFile(), QStringLiteral("[127.0.0.1]:%1 %2\n").arg(port).arg(hostLine));
    // Key login only, no PAM and no checks of the temporary folder's owners: nothing of the
    // machine's own sshd configuration takes part.
    WriteText(m_work.filePath(QStringLiteral("sshd_config")),
              QStringLiteral("ListenAddress 127.0.0.1:%1\n"
                             "HostKey %2\n"
                             "PidFile none\n"
                             "AuthorizedKeysFile %3\n"
                             "PubkeyAuthentication yes\n"
                             "PasswordAuthentication no\n"
                             "KbdInteractiveAuthentication no\n"
                             "UsePAM no\n"
                             "StrictModes no\n"
                             "PermitRootLogin prohibit-password\n"
                             "MaxSessions %4\n"
                             "Subsystem sftp internal-sftp\n"
                             // names each SFTP channel started (sftpChannels)
                             "LogLevel VERBOSE\n")
                  .arg(port)
                  .arg(m_work.filePath(QStringLiteral("host_key")),
                       m_work.filePath(QStringLiteral("authorized_keys")))
                  .arg(m_options.maxSessions));
}

bool SshdServer::startOnce(int port)
{
    writeConfig(port);
    const QString logPath = m_work.filePath(QStringLiteral("sshd.log"));
    // The output file is opened truncated, so a retry does not find an earlier attempt's "Server
    // listening on". Stderr, where -e sends sshd's log, is appended to the same file.
    m_process.setStandardOutputFile(logPath);
    m_process.setStandardErrorFile(logPath, QIODevice::Append);
    // -D keeps sshd in the foreground, so m_process is sshd itself and its PID is the one stop()
    // signals.
    m_process.start(program(), {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"),
                                m_work.filePath(QStringLiteral("sshd_config"))});
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(program(), m_process.errorString());
        return false;
    }
    // Polls the log for up to 20 s. Each turn waits up to 50 ms for sshd to exit, which both paces
    // the loop and ends it early when sshd quits, for example over a taken port.
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (log().contains(QLatin1String("Server listening on"))) {
            m_error.clear();
            return true;
        }
        if (m_process.state() == QProcess::NotRunning || m_process.waitForFinished(50))
            break;
    }
    // Only the log's last 2000 characters go into the message.
    m_error = QStringLiteral("sshd did not start: %1").arg(log().trimmed().right(2000));
    // Stopping here leaves m_process not running, so the next attempt can start it again.
    stop();
    return false;
}

void SshdServer::stop()
{
    // SIGTERM gives sshd 10 s to shut down. Only after that does QProcess::kill force it, with a
    // further 5 s wait.
    if (m_process.state() == QProcess::NotRunning)
        return;
    const qint64 pid = m_process.processId();
    if (pid > 0)
        ::kill(pid_t(pid), SIGTERM);
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

} // namespace TestSupport
