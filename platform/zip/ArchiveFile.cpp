#include "platform/zip/ArchiveFile.h"

#include "platform/error/UserError.h"
#include "platform/fileattr/FileAttributes.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kTempPrefix[] = ".nebulift-";
constexpr char kTempSuffix[] = ".part";
constexpr int kTempRandomLength = 8;
constexpr int kCreateAttempts = 100;

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(ReadableFileName(path));
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool isTemporaryName(const char* name)
{
    const std::size_t prefix = sizeof kTempPrefix - 1;
    const std::size_t suffix = sizeof kTempSuffix - 1;
    if (std::strlen(name) != prefix + kTempRandomLength + suffix ||
        std::strncmp(name, kTempPrefix, prefix) != 0 ||
        std::strcmp(name + prefix + kTempRandomLength, kTempSuffix) != 0)
        return false;
    return std::all_of(name + prefix, name + prefix + kTempRandomLength,
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Removes the temporary file `name` in the folder `dirFd` when nobody is writing it any more:
// a writer holds a lock on its file until it is renamed, and the system drops that lock when
// the writer dies, however it dies.
void removeIfStale(int dirFd, const char* name)
{
    struct stat st
    {
    };
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return;
    const int fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        ::unlinkat(dirFd, name, 0);
    ::close(fd);
}

// Removes the temporary archives in `folder` that nobody is writing any more. Only names of
// our own form are touched.
void removeStaleTemporaries(const QString& folder)
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(EncodeFileName(folder).constData()),
                                            &::closedir);
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        if (isTemporaryName(entry->d_name))
            removeIfStale(dirFd, entry->d_name);
    }
}

QString randomTempName()
{
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString name = QLatin1String(kTempPrefix);
    for (int i = 0; i < kTempRandomLength; ++i)
        name += QLatin1Char(kAlphabet[QRandomGenerator::system()->bounded(62)]);
    return name + QLatin1String(kTempSuffix);
}

// Locks the new file `fd` and checks that it is still the file of that name: another run
// cleaning the folder may have taken it for a stale one before the lock was on it.
bool lockAsOurs(int fd, const QByteArray& encoded, struct stat& opened)
{
    struct stat named
    {
    };
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
           ::stat(encoded.constData(), &named) == 0 && opened.st_ino == named.st_ino &&
           opened.st_dev == named.st_dev;
}

// Makes a finished rename survive a power cut, as far as the file system allows.
void syncFolder(const QString& folder)
{
    const int fd = ::open(EncodeFileName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

ArchiveFile::~ArchiveFile()
{
    discard();
}

void ArchiveFile::create(const QString& target)
{
    discard();
    m_target = target;
    const QString folder = QFileInfo(target).absolutePath();
    removeStaleTemporaries(folder);
    for (int attempt = 0;; ++attempt) {
        if (tryCreate(folder + QLatin1Char('/') + randomTempName(), attempt < kCreateAttempts))
            return;
    }
}

bool ArchiveFile::tryCreate(const QString& path, bool mayRetry)
{
    const QByteArray encoded = EncodeFileName(path);
    const int fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST && mayRetry)
            return false;
        throw cannotCreate(systemReason(errno));
    }
    struct stat opened
    {
    };
    if (!lockAsOurs(fd, encoded, opened)) {
        ::close(fd);
        if (mayRetry)
            return false;
        throw cannotCreate(systemReason(EBUSY));
    }
    m_device = quint64(opened.st_dev);
    m_inode = quint64(opened.st_ino);
    open(fd, path);
    return true;
}

UserError ArchiveFile::cannotCreate(const QString& reason) const
{
    return UserError(QStringLiteral("Cannot create \"%1\": %2").arg(shown(m_target), reason));
}

void ArchiveFile::open(int fd, const QString& path)
{
    if (!m_file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                     QFileDevice::AutoCloseHandle)) {
        ::unlink(EncodeFileName(path).constData());
        ::close(fd);
        throw UserError(
            QStringLiteral("Cannot create \"%1\": %2").arg(shown(m_target), m_file.errorString()));
    }
    m_tempPath = path;
    m_writeBackFrom = 0;
}

bool ArchiveFile::isSameFile(quint64 device, quint64 inode) const
{
    return device == m_device && inode == m_inode;
}

QString ArchiveFile::cannotWrite(const QString& reason) const
{
    return QStringLiteral("Cannot write \"%1\": %2").arg(shown(m_target), reason);
}

void ArchiveFile::write(const char* data, qint64 size)
{
    // A full disk first takes part of a write and only refuses the next one; only that
    // refusal carries the system's reason, so the rest is written until it comes.
    qint64 done = 0;
    while (done < size) {
        const qint64 n = m_file.write(data + done, size - done);
        if (n <= 0)
            throw UserError(cannotWrite(m_file.errorString()));
        done += n;
    }
}

void ArchiveFile::seek(qint64 position)
{
    if (!m_file.seek(position))
        throw UserError(cannotWrite(m_file.errorString()));
}

void ArchiveFile::readAt(qint64 position, char* data, qint64 size) const
{
    // The file was opened for reading and writing; QFile only writes, so it is read here.
    qint64 done = 0;
    while (done < size) {
        const ssize_t n =
            ::pread(m_file.handle(), data + done, size_t(size - done), off_t(position + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw UserError(QStringLiteral("Cannot read \"%1\" back: %2")
                                .arg(shown(m_target), systemReason(n < 0 ? errno : EIO)));
        done += n;
    }
}

bool ArchiveFile::truncate(qint64 size)
{
    m_writeBackFrom = std::min(m_writeBackFrom, size);
    return m_file.resize(size) && m_file.seek(size);
}

void ArchiveFile::truncateTo(qint64 size)
{
    if (!truncate(size))
        throw UserError(cannotWrite(m_file.errorString()));
}

void ArchiveFile::startWriteBack(qint64 end)
{
#ifdef Q_OS_LINUX
    // Hand finished data to the disk as we go, without waiting for it, so the flush that
    // close() must wait for finds little left to do.
    constexpr qint64 kWriteBackStep = 8 << 20;
    if (end - m_writeBackFrom >= kWriteBackStep) {
        ::sync_file_range(m_file.handle(), m_writeBackFrom, end - m_writeBackFrom,
                          SYNC_FILE_RANGE_WRITE);
        m_writeBackFrom = end;
    }
#else
    Q_UNUSED(end);
#endif
}

void ArchiveFile::flush() const
{
    if (::fsync(m_file.handle()) != 0)
        throw UserError(cannotWrite(systemReason(errno)));
}

void ArchiveFile::place()
{
    // Never onto a file that is there: that may be another night's archive.
    const QByteArray from = EncodeFileName(m_tempPath);
    const QByteArray to = EncodeFileName(m_target);
    int result =
        ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without that kind of rename: a new link fails on an existing name too.
        result = ::link(from.constData(), to.constData());
        if (result == 0)
            ::unlink(from.constData());
    }
    if (result != 0 && errno == EEXIST)
        throw UserError(QStringLiteral("Cannot write the archive \"%1\": a file of that name "
                                       "appeared meanwhile, and it is not replaced")
                            .arg(QDir::toNativeSeparators(m_target)));
    if (result != 0)
        throw UserError(cannotWrite(systemReason(errno)));
    syncFolder(QFileInfo(m_target).absolutePath());
    m_file.close();
}

void ArchiveFile::discard()
{
    if (!m_file.isOpen())
        return;
    ::unlink(EncodeFileName(m_tempPath).constData());
    m_file.close();
}
