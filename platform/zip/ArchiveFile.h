#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

class UserError;

// The file an archive is written to. While it is written it lives under a hidden temporary
// name in the folder of its target, locked, and takes the target's name only once it is
// complete, in one step that never replaces a file of that name (that would be another
// archive); a run killed halfway never leaves a truncated file under the real name. A run that was killed leaves a temporary file behind,
// which the next create() in that folder removes.
//
// Every failure throws UserError with a message that names the target.
class ArchiveFile
{
public:
    ArchiveFile() = default;
    ~ArchiveFile();
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    // Opens a new, empty temporary file for `target`; one still open is removed first.
    void create(const QString& target);
    bool isOpen() const { return m_file.isOpen(); }
    const QString& target() const { return m_target; }
    // Whether the file of this device and inode is the one being written.
    bool isSameFile(quint64 device, quint64 inode) const;

    // Writes at the current position.
    void write(const char* data, qint64 size);
    void write(const QByteArray& data) { write(data.constData(), data.size()); }
    void seek(qint64 position);
    // Reads back what was written at `position`; throws when the file cannot be read.
    void readAt(qint64 position, char* data, qint64 size) const;
    // Cuts the file at `size` and goes there; false when it could not.
    bool truncate(qint64 size);
    void truncateTo(qint64 size);
    // Hands the data before `end` to the disk, without waiting for it, in large steps.
    void startWriteBack(qint64 end);
    // Waits until the data is on the disk: a blocking call, which may run on a worker thread.
    void flush() const;
    // Gives the complete file its target's name and closes it; throws when a file of that name
    // exists, which stays as it is.
    void place();
    // Closes and removes the temporary file; the target, if any, stays as it was.
    void discard();

    QString cannotWrite(const QString& reason) const;

private:
    // Creates and locks the file `path`; false when another name is to be tried.
    bool tryCreate(const QString& path, bool mayRetry);
    void open(int fd, const QString& path);
    UserError cannotCreate(const QString& reason) const;

    QFile m_file;
    QString m_target;
    QString m_tempPath;
    quint64 m_device = 0;
    quint64 m_inode = 0;
    qint64 m_writeBackFrom = 0; // data before this has been handed to the disk
};
