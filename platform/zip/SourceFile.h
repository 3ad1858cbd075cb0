#pragma once

#include "platform/error/UserError.h"

#include <QDateTime>
#include <QFile>
#include <QString>

// A file that changed while it was read: another program is still writing it.
class SourceChanged : public UserError
{
public:
    using UserError::UserError;
};

// A file being added to an archive, opened by its name's own bytes (which need not be UTF-8).
// Every failure throws UserError naming the file as the caller gave it, with the reason.
class SourceFile
{
public:
    // Opens `path` (`absolutePath` is the same file, cleaned); a folder is refused, and so is
    // a symbolic link: what it points to need not be the folder's, nor the user's to send.
    SourceFile(const QString& path, const QString& absolutePath);

    // The size the file has now, or -1 when it is not a regular file (its end tells).
    qint64 knownSize() const { return m_knownSize; }
    quint64 device() const { return m_device; }
    quint64 inode() const { return m_inode; }
    QDateTime modified() const { return m_modified; }
    // Its DOS attributes as an archive keeps them: read-only, hidden and archive.
    quint32 attributes() const;

    // Throws SourceChanged when the file is not as it was when opened (size, time) or `read`
    // bytes are not all of it: it was written to while it was read.
    void checkUnchanged(qint64 read) const;

    // Reads up to `max` bytes; fewer only at the end.
    qint64 read(char* buffer, qint64 max);
    void rewind();

private:
    QString m_path;
    QString m_absolutePath;
    QFile m_file;
    qint64 m_knownSize = -1;
    quint64 m_device = 0;
    quint64 m_inode = 0;
    QDateTime m_modified;
    qint64 m_modifiedNs = 0;
};
