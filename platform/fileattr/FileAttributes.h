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

// File names on Linux are bytes, usually but not always UTF-8. A name is carried as text with
// each byte that is not part of valid UTF-8 held as the lone surrogate U+DC80 + (byte - 0x80),
// so that the text turns back into exactly the bytes it came from: every path the program
// opens, examines or lists goes through these two functions, never through a lossy decoder.
QString DecodeFileName(const QByteArray& bytes);
QByteArray EncodeFileName(const QString& name);

// The name as people and other programs read it: every byte that was not UTF-8 shown as "%"
// and its two hex digits (plain ASCII, so it reads the same everywhere and two such names
// stay apart). Names that were valid UTF-8 come back unchanged.
QString ReadableFileName(const QString& name);

// Orders names as people count: runs of digits by their value ("frame 2" before "frame 10"),
// the rest without regard to case; names that tie that way fall back to an exact comparison,
// so the order is total and does not depend on the file system.
bool NaturalLess(const QString& a, const QString& b);

// The flags of one entry, symbolic links followed. -1 when the entry cannot be examined.
int FileAttributes(const QString& path);

struct FoundEntry
{
    QString name;
    int attributes = 0;
};

// The entries of `folder` that a folder search with `mask` would give, sorted by name with
// NaturalLess: an entry is returned unless it carries the hidden, system or directory flag
// while the mask does not ask for it. "." and ".." are never returned.
// A folder that does not exist gives an empty list and leaves `error` at 0; one that exists
// but cannot be listed (no permission, not a folder, a loop of links, a read error) gives
// what could be read and sets `error`, when given, to the system's error number.
QList<FoundEntry> FindEntries(const QString& folder, int mask, int* error = nullptr);
