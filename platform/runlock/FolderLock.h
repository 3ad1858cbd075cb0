#pragma once

#include <QDateTime>
#include <QString>

// Who holds a folder's lock: the process and the moment its run took the lock.
struct FolderLockHolder
{
    qint64 pid = 0;    // 0 when the holder's record could not be read
    QDateTime started; // invalid on the same terms
};

// One run per source folder. Two runs that pack and upload the same folder at once write the
// same archive and the same temporary name on the server, and one can report as delivered
// what the other spoiled. The lock is an flock() on a small file that stands for the folder,
// so the kernel releases it when the holder ends in any way (kill -9 included): a stale lock
// is impossible and nothing has to be cleaned up by hand.
//
// The constructor tries once and never waits: a second run is refused, it does not queue.
// The lock lives as long as the object.
class FolderLock
{
public:
    // Tries to take the lock for `folder`. `started` is written beside the process id so
    // that a refused run can say since when the holder has been at work.
    explicit FolderLock(const QString& folder,
                        const QDateTime& started = QDateTime::currentDateTime());
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // True when this object holds the lock.
    bool IsHeld() const { return m_held; }
    // True when another object or process holds it; Holder() says who.
    bool IsTaken() const { return m_taken; }
    const FolderLockHolder& Holder() const { return m_holder; }
    // When the lock could be neither taken nor found taken (its folder cannot be made, the
    // file cannot be opened): why, naming the file. Empty otherwise.
    const QString& ErrorString() const { return m_error; }

    // The path that names `folder` for the lock and the delivery record: its canonical path
    // (links and ".." resolved), or the cleaned absolute path of a folder that does not exist.
    static QString CanonicalFolder(const QString& folder);
    // The file that stands for `folder`: one per folder whatever path names it.
    static QString LockFileFor(const QString& folder);
    // The per-user folder that holds the lock files.
    static QString LockDirectory();

private:
    bool TryLock();
    void WriteHolder(const QDateTime& started);
    bool ReadHolder();

    int m_fd = -1;
    bool m_held = false;
    bool m_taken = false;
    FolderLockHolder m_holder;
    QString m_error;
};
