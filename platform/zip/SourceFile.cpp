/*
 * Opens a file for packing without following a symbolic link, takes its size, identity and
 * modification time from the open descriptor, and reads it through Qt. That snapshot is what
 * checkUnchanged compares against once reading is done. Every failure becomes a UserError naming
 * the path as the caller gave it.
 */
#include "platform/zip/SourceFile.h"

#include "platform/error/UserError.h"
#include "platform/fileattr/FileAttributes.h"

#include <QDir>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

UserError cannotRead(const QString& path, const QString& reason)
{
    return UserError(QStringLiteral("Cannot read \"%1\": %2")
                         .arg(QDir::toNativeSeparators(ReadableFileName(path)), reason));
}

QString readFailureReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

SourceFile::SourceFile(const QString& path, const QString& absolutePath)
    : m_path(path), m_absolutePath(absolutePath)
{
    // With O_NOFOLLOW, opening a symbolic link fails with ELOOP, which is how that case gets its
    // own message.
    const int fd =
        ::open(EncodeFileName(absolutePath).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ELOOP)
        throw cannotRead(path, QStringLiteral("it is a symbolic link, which is not followed"));
    if (fd < 0)
        throw cannotRead(path, readFailureReason(errno));
    // If QFile refuses the descriptor, it does not own it, so it is closed here.
    if (!m_file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw cannotRead(path, m_file.errorString());
    }
    struct stat st
    {
    };
    // fstat on the descriptor describes the file actually being read, whatever the name points to
    // later.
    if (::fstat(fd, &st) != 0)
        throw cannotRead(path, readFailureReason(errno));
    if (S_ISDIR(st.st_mode))
        throw cannotRead(path, readFailureReason(EISDIR));
    m_knownSize = S_ISREG(st.st_mode) ? qint64(st.st_size) : -1;
    m_device = quint64(st.st_dev);
    m_inode = quint64(st.st_ino);
    m_modified = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec);
    // A rewrite within the same second changes only this value: for example, 5 s and 3 ns become
    // 5000000003.
    m_modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

void SourceFile::checkUnchanged(qint64 read) const
{
    struct stat st
    {
    };
    if (::fstat(m_file.handle(), &st) != 0)
        throw cannotRead(m_path, readFailureReason(errno));
    if (m_knownSize < 0)
        return; // not a regular file: its end is all there is to tell
    const qint64 modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // A 100-byte file that yields 80 bytes throws, as does any change of size or time.
    if (qint64(st.st_size) != m_knownSize || modifiedNs != m_modifiedNs || read != m_knownSize)
        throw SourceChanged(QStringLiteral("\"%1\" changed while it was packed: it is still "
                                           "being written")
                                .arg(QDir::toNativeSeparators(ReadableFileName(m_path))));
}

quint32 SourceFile::attributes() const
{
    const int attributes = FileAttributes(m_absolutePath);
    // A negative result falls back to archive alone; all other bits are masked off.
    return quint32(attributes < 0 ? faArchive : (attributes & (faReadOnly | faHidden | faArchive)));
}

qint64 SourceFile::read(char* buffer, qint64 max)
{
    const qint64 n = m_file.read(buffer, max);
    if (n < 0)
        throw cannotRead(m_path, m_file.errorString());
    return n;
}

void SourceFile::rewind()
{
    if (!m_file.seek(0))
        throw cannotRead(m_path, m_file.errorString());
}
