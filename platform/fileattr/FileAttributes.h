#pragma once

#include <QList>
#include <QString>

// Attribute flags as the program tests them, mapped from what Linux knows of an entry.
enum FileAttribute : int
{
    faReadOnly = 1, // the owner may not write
    faHidden = 2,   // the name starts with "."
    faSysFile = 4,  // neither a regular file nor a directory (devices, sockets, pipes)
    faVolumeId = 8, // never set on Linux
    faDirectory = 16,
    faArchive = 32, // every regular file
    faNormal = 128, // never set: a regular file always carries faArchive
};

// The flags of one entry, symbolic links followed. -1 when the entry cannot be examined.
int FileAttributes(const QString& path);

struct FoundEntry
{
    QString name;
    int attributes = 0;
};

// The entries of `folder`, in the order the file system returns them, that a folder search
// with `mask` would give: an entry is returned unless it carries the hidden, system or
// directory flag while the mask does not ask for it. "." and ".." are never returned.
QList<FoundEntry> FindEntries(const QString& folder, int mask);
