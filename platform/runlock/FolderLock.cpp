#include "platform/runlock/FolderLock.h"

#include "platform/userdirs/UserDirs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A folder of this user's own that nobody else can enter: made with mode 0700 when missing;
// one that exists must be a real folder (not a link) owned by this user, or somebody else
// could watch or block every run.
bool MakePrivateFolder(const QString& path, QString& error)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        error = QStringLiteral("\"%1\": %2").arg(path, SystemError(errno));
        return false;
    }
    struct stat status = {};
    if (::lstat(name.constData(), &status) != 0) {
        error = QStringLiteral("\"%1\": %2").arg(path, SystemError(errno));
        return false;
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::getuid()) {
        error = QStringLiteral("\"%1\" is not a folder of this user's own").arg(path);
        return false;
    }
    if ((status.st_mode & 077) != 0 && ::chmod(name.constData(), 0700) != 0) {
        error = QStringLiteral("\"%1\": %2").arg(path, SystemError(errno));
        return false;
    }
    return true;
}

// The state folder's parents are ordinary folders of the user's home; only the lock folder
// itself must be private.
bool MakeLockDirectory(QString& error)
{
    const QString directory = FolderLock::LockDirectory();
    const QString parent = QFileInfo(directory).absolutePath();
    if (!QDir().mkpath(parent)) {
        error = QStringLiteral("\"%1\" cannot be created").arg(parent);
        return false;
    }
    return MakePrivateFolder(directory, error);
}

QString MachineName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return QString::fromLocal8Bit(name);
}

QByteArray HolderRecord(const QDateTime& started)
{
    return QByteArray::number(qint64(::getpid())) + '\n' +
           started.toUTC().toString(Qt::ISODate).toLatin1() + '\n';
}

} // namespace

// Where the lock files live: one folder for every run of the user, whatever started it (the
// window in a desktop session, cron, a shell over ssh), so that two runs on one folder always
// meet at the same file. It is the user's own state folder, beside the delivery record: the
// session's runtime folder would not do, since cron has none (or another one), and a folder in
// the shared temp folder could be made first by another account, which would then block or
// watch every run.
QString FolderLock::LockDirectory()
{
    return UserDirs::StateDir() + QStringLiteral("/locks");
}

// The folder is named by its canonical path, so "/data/night" and a link to it, or a path with
// "..", mean one lock. It is hashed because a path may be longer than a file name may be.
// A folder that does not exist has no canonical path; its cleaned absolute path stands in.
QString FolderLock::CanonicalFolder(const QString& folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QDir(folder).absolutePath()) : canonical;
}

// The machine's name goes into the hash: a home shared over the network holds the lock files
// of several machines, and "/data/night" on one is not "/data/night" on another.
QString FolderLock::LockFileFor(const QString& folder)
{
    const QByteArray key = MachineName().toUtf8() + '\0' + CanonicalFolder(folder).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex();
    return LockDirectory() + QStringLiteral("/folder-") + QString::fromLatin1(digest.left(32)) +
           QStringLiteral(".lock");
}

FolderLock::FolderLock(const QString& folder, const QDateTime& started)
{
    const QString path = LockFileFor(folder);
    QString why;
    if (!MakeLockDirectory(why)) {
        m_error = QStringLiteral("Cannot lock the source folder for this run: %1").arg(why);
        return;
    }
    // Close-on-exec: a program this one starts (the manual's viewer) must not inherit the
    // lock and keep the folder locked after this run has ended. The file is never removed:
    // removing it while another run has it open would let a third run lock a new file of the
    // same name while the second locks the old one.
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                  0600);
    if (m_fd < 0) {
        m_error = QStringLiteral("Cannot lock the source folder for this run: \"%1\": %2")
                      .arg(path, SystemError(errno));
        return;
    }
    // A file somebody else put there (when the folder was once left open to others) is not
    // a lock of this user's runs: honouring it would let another account stop every run.
    struct stat status = {};
    if (::fstat(m_fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::getuid()) {
        m_error = QStringLiteral("Cannot lock the source folder for this run: \"%1\" is not a "
                                 "file of this user's own; remove it.")
                      .arg(path);
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    // The holder writes its record right after taking the lock; a run that comes in between
    // finds the file empty for a moment and reads again. Should the holder end meanwhile, the
    // lock is free and taken here instead.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (TryLock()) {
            m_held = true;
            WriteHolder(started);
            return;
        }
        if (m_fd < 0 || ReadHolder())
            return;
        const timespec pause{0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    m_taken = true; // by a run whose record stays unreadable: it is named as unknown
}

FolderLock::~FolderLock()
{
    if (m_fd < 0)
        return;
    // The record goes before the lock does, so nobody reads a finished run as the holder.
    // A failure leaves an old record, which the next holder overwrites before anyone reads it.
    if (m_held)
        (void)!::ftruncate(m_fd, 0);
    ::close(m_fd); // releases the lock
}

// flock(), not fcntl() locks: an flock() lock belongs to the open file, so two objects in one
// process exclude each other as two processes do, and closing some other descriptor of the
// same file does not drop it.
bool FolderLock::TryLock()
{
    int result = 0;
    do {
        result = ::flock(m_fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        return true;
    if (errno == EWOULDBLOCK)
        return false;
    m_error =
        QStringLiteral("Cannot lock the source folder for this run: %1").arg(SystemError(errno));
    ::close(m_fd);
    m_fd = -1;
    return false;
}

// A record that cannot be written costs only the name in a refused run's message; the lock
// itself holds either way.
void FolderLock::WriteHolder(const QDateTime& started)
{
    const QByteArray record = HolderRecord(started);
    if (::ftruncate(m_fd, 0) == 0)
        (void)!::pwrite(m_fd, record.constData(), size_t(record.size()), 0);
}

bool FolderLock::ReadHolder()
{
    char buffer[128] = {};
    const ssize_t length = ::pread(m_fd, buffer, sizeof buffer - 1, 0);
    if (length <= 0)
        return false;
    const QList<QByteArray> lines = QByteArray(buffer, length).split('\n');
    if (lines.size() < 3) // not yet written to its end
        return false;
    bool ok = false;
    const qint64 pid = lines.at(0).toLongLong(&ok);
    const QDateTime started = QDateTime::fromString(QString::fromLatin1(lines.at(1)), Qt::ISODate);
    if (!ok || pid <= 0 || !started.isValid())
        return false;
    m_taken = true;
    m_holder = {pid, started.toLocalTime()};
    return true;
}
