/*
 * Runs a throwaway PostgreSQL cluster for tests. start() finds the newest installed server
 * programs, writes a password file and creates the cluster with initdb. It then launches postgres
 * through startOnce() on a free loopback port, with up to three ports. A nonzero m_port alone
 * marks success; otherwise m_error holds the reason. stop() serves both the destructor and a
 * failed attempt.
 */
#include "tests/support/PgServer.h"

#include "tests/support/LoopbackPort.h"

#include <QCollator>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace TestSupport {

namespace {

QString ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

PgServer::PgServer()
{
    start();
}

PgServer::~PgServer()
{
    stop();
}

QString PgServer::binDir()
{
    // Debian keeps each major version's programs in a folder of its own.
    QDir versions(QStringLiteral("/usr/lib/postgresql"));
    QStringList names = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCollator numeric;
    numeric.setNumericMode(true);
    // Sorted in descending order with numeric collation, so the newest major version comes first:
    // folders 9.6, 13 and 16 are tried as 16, 13, 9.6, where plain text order would put 9.6 first.
    std::sort(names.begin(), names.end(),
              [&](const QString& a, const QString& b) { return numeric.compare(a, b) > 0; });
    for (const QString& name : names) {
        const QString bin = versions.filePath(name + QStringLiteral("/bin"));
        if (QFile::exists(bin + QStringLiteral("/initdb")) &&
            QFile::exists(bin + QStringLiteral("/postgres")))
            return bin;
    }
    return QString();
}

void PgServer::start()
{
    const QString bin = binDir();
    if (bin.isEmpty()) {
        m_error = QStringLiteral("PostgreSQL server not found (initdb, postgres): install the "
                                 "Debian package postgresql");
        return;
    }
    if (!m_root.isValid()) {
        m_error = QStringLiteral("cannot create a temporary folder for the PostgreSQL server");
        return;
    }
    const QString dataDir = m_root.filePath(QStringLiteral("data"));
    const QString pwFile = m_root.filePath(QStringLiteral("pwfile"));
    const QByteArray dataPath = QFile::encodeName(dataDir);
    const QByteArray pwPath = QFile::encodeName(pwFile);

    // Only an effective uid of 0 switches to the postgres user; otherwise the children run as the
    // current user and m_uid and m_gid stay 0.
    if (::geteuid() == 0) {
        const passwd* pw = ::getpwnam("postgres");
        if (!pw) {
            m_error = QStringLiteral("the tests run as root, and PostgreSQL refuses to: they need "
                                     "the system user \"postgres\" (Debian package postgresql)");
            return;
        }
        m_dropPrivileges = true;
        m_uid = pw->pw_uid;
        m_gid = pw->pw_gid;
    }
    {
        QFile pw(pwFile);
        // initdb reads the superuser's password from this file, which is readable by its owner
        // only.
        if (!pw.open(QIODevice::WriteOnly) || pw.write(password().toUtf8() + '\n') < 0) {
            m_error = QStringLiteral("cannot write the server's password file");
            return;
        }
        pw.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    if (!QDir().mkpath(dataDir)) {
        m_error = QStringLiteral("cannot create the server's data folder");
        return;
    }
    QFile::setPermissions(dataDir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (m_dropPrivileges) {
        // The server's user may pass through the temporary folder, and owns only its own part.
        QFile::setPermissions(m_root.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                                 QFileDevice::ExeOther);
        // Both belong to postgres because the children run as that user, and they must write the
        // data folder and read the password file.
        if (::chown(dataPath.constData(), m_uid, m_gid) != 0 ||
            ::chown(pwPath.constData(), m_uid, m_gid) != 0) {
            m_error = QStringLiteral("cannot hand the server's folder to the user postgres");
            return;
        }
    }

    const auto prepare = [this](QProcess& process) {
        process.setWorkingDirectory(m_root.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
        // PGDATA is dropped so that an inherited value plays no part, and the C locale keeps the
        // server's messages in English, so startOnce can find its ready line.
        env.remove(QStringLiteral("PGDATA"));
        process.setProcessEnvironment(env);
        const bool drop = m_dropPrivileges;
        const uid_t uid = m_uid;
        const gid_t gid = m_gid;
        process.setChildProcessModifier([drop, uid, gid] {
            // Groups and the gid are changed while the process is still root, because after setuid
            // those calls are refused. A failure ends the child with status 126 before the program
            // runs, which for initdb shows as a nonzero exit code.
            if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
                ::_exit(126);
            // A test that crashes cannot stop its server: the server then stops itself (fast
            // shutdown). Set after the change of user, which would clear it.
            ::prctl(PR_SET_PDEATHSIG, SIGINT);
        });
    };

    QProcess initdb;
    prepare(initdb);
    initdb.setProcessChannelMode(QProcess::MergedChannels);
    initdb.start(bin + QStringLiteral("/initdb"),
                 {QStringLiteral("-D"), dataDir, QStringLiteral("-U"), user(),
                  QStringLiteral("--pwfile=") + pwFile, QStringLiteral("--auth=scram-sha-256"),
                  QStringLiteral("--encoding=UTF8"), QStringLiteral("--locale=C"),
                  QStringLiteral("--no-sync")});
    // initdb gets two minutes. One that times out is killed so it does not outlive the failed
    // start, and the last 2000 characters of its merged output go into m_error.
    if (!initdb.waitForFinished(120000) || initdb.exitStatus() != QProcess::NormalExit ||
        initdb.exitCode() != 0) {
        m_error = QStringLiteral("initdb failed: %1")
                      .arg(QString::fromUtf8(initdb.readAll()).trimmed().right(2000));
        if (initdb.state() != QProcess::NotRunning) {
            initdb.kill();
            initdb.waitForFinished(5000);
        }
        return;
    }
    // The password now lives in the cluster, so the file is not kept.
    QFile::remove(pwFile);

    prepare(m_process);
    // A port picked as free can be taken again before the server binds it; try a few.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Each attempt logs to its own file, so the ready line of an earlier attempt cannot be
        // taken for this one's.
        const QString logPath = m_root.filePath(QStringLiteral("server-%1.log").arg(attempt));
        const int port = UnusedLoopbackPort();
        if (port != 0 && startOnce(bin, port, logPath)) {
            m_port = port;
            m_error.clear();
            return;
        }
    }
}

bool PgServer::startOnce(const QString& bin, int port, const QString& logPath)
{
    m_process.setStandardOutputFile(logPath);
    m_process.setStandardErrorFile(logPath, QIODevice::Append);
    // An empty unix_socket_directories opens no Unix-domain socket, so the server is reached only
    // over TCP on 127.0.0.1. fsync=off skips flushing to disk, which a throwaway cluster does not
    // need.
    m_process.start(
        bin + QStringLiteral("/postgres"),
        {QStringLiteral("-D"), m_root.filePath(QStringLiteral("data")), QStringLiteral("-p"),
         QString::number(port), QStringLiteral("-c"), QStringLiteral("listen_addresses=127.0.0.1"),
         QStringLiteral("-c"), QStringLiteral("unix_socket_directories="), QStringLiteral("-c"),
         QStringLiteral("fsync=off"), QStringLiteral("-c"), QStringLiteral("lc_messages=C"),
         QStringLiteral("-c"), QStringLiteral("max_connections=30")});
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start postgres: %1").arg(m_process.errorString());
        return false;
    }
    QDeadlineTimer deadline(60000);
    // Polls the log for the ready line. waitForFinished(100) paces the loop at about 100 ms and
    // also ends it early once postgres exits.
    while (!deadline.hasExpired()) {
        if (ReadFile(logPath).contains(QLatin1String("ready to accept connections")))
            return true;
        if (m_process.state() == QProcess::NotRunning || m_process.waitForFinished(100))
            break;
    }
    m_error =
        QStringLiteral("postgres did not start: %1").arg(ReadFile(logPath).trimmed().right(2000));
    // Stopping a server that is still starting leaves m_process idle, so the next attempt can
    // start it again.
    stop();
    return false;
}

void PgServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // SIGINT is PostgreSQL's fast shutdown: it ends the sessions and stops at once.
    const qint64 pid = m_process.processId();
    if (pid > 0)
        ::kill(pid_t(pid), SIGINT);
    // A server still running 20 seconds after SIGINT is killed outright.
    if (!m_process.waitForFinished(20000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

} // namespace TestSupport
