#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QtGlobal>

// The records of the PKWARE ZIP format this writer makes, byte for byte: local headers,
// central directory records and the end records, with the Zip64 forms where a value does not
// fit its classic field.
namespace ZipRecords {

constexpr int kLocalHeaderSize = 30;
constexpr int kCentralHeaderSize = 46;
constexpr int kEndRecordSize = 22;
// Room for the largest Zip64 field a central record can hold: two sizes and the offset.
constexpr int kCentralZip64Room = 4 + 24;
constexpr quint16 kMethodStored = 0;
constexpr quint16 kMethodDeflate = 8;
constexpr quint16 kFlagFast = 0x0004; // bits 1-2 = 10: Deflate's fast setting was used
constexpr quint16 kFlagUtf8 = 0x0800;

void put16(QByteArray& out, quint16 v);
void put32(QByteArray& out, quint32 v);
void put64(QByteArray& out, quint64 v);

struct DosStamp
{
    quint16 time = 0;
    quint16 date = (1 << 5) | 1; // 1980-01-01
};
// DOS dates run from 1980 to 2107 with two-second steps; times outside are pinned to the ends.
DosStamp dosStamp(const QDateTime& local);

// What an entry's headers say about it.
struct Entry
{
    QByteArray name;  // the name field
    QByteArray extra; // extra fields other than Zip64 (the Unicode Path field)
    quint16 flags = kFlagFast;
    quint16 method = kMethodDeflate;
    DosStamp stamp;
    quint32 crc = 0;
    quint64 packedBytes = 0;
    quint64 fileBytes = 0;
    quint64 offset = 0; // of its local header
    quint32 attributes = 0;
    // Whether the local header holds Zip64 sizes: decided before the data is written, from
    // the size the file had then.
    bool zip64Sizes = false;
};

// The local header as it goes out before the data: CRC-32 and sizes are still zero (with room
// for Zip64 sizes where the entry has them).
QByteArray localHeader(const Entry& entry);
// Where the local header's method and flags, its CRC-32 and sizes, and its Zip64 sizes lie,
// from the start of the header, and what goes there once the data is written.
struct LocalPatch
{
    int at;
    QByteArray bytes;
};
QList<LocalPatch> localHeaderPatches(const Entry& entry);

// The entry's central directory record. A size or the offset beyond `maxBytes` goes into its
// Zip64 field, and the classic field says so.
QByteArray centralRecord(const Entry& entry, quint64 maxBytes);

// The end of the central directory: with Zip64 end record and locator first where the entry
// count, the directory's size or its start is beyond the limits.
QByteArray endRecords(quint32 entries, quint64 centralSize, quint64 centralStart,
                      quint32 maxEntries, quint64 maxBytes);

} // namespace ZipRecords
