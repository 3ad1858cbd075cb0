#include "platform/zip/ZipRecords.h"

#include <QList>

namespace ZipRecords {

namespace {

constexpr quint32 kLocalHeaderSig = 0x04034b50;
constexpr quint32 kCentralHeaderSig = 0x02014b50;
constexpr quint32 kEndRecordSig = 0x06054b50;
constexpr quint16 kVersion = 20;      // needed to extract: 2.0, Deflate
constexpr quint16 kVersionZip64 = 45; // needed to extract an entry with Zip64 fields: 4.5
constexpr quint32 kZip64EndRecordSig = 0x06064b50;
constexpr quint32 kZip64LocatorSig = 0x07064b50;
constexpr int kZip64EndRecordSize = 56;
constexpr int kZip64LocatorSize = 20;
constexpr quint16 kZip64Tag = 0x0001; // Zip64 extended information extra field
constexpr int kZip64LocalSizes = 16;  // both sizes, as a local header must hold them
constexpr quint16 kNoFit16 = 0xFFFF;  // "the value is in the Zip64 record"
constexpr quint32 kNoFit32 = 0xFFFFFFFF;
// Made by host 11 (Windows NTFS) under version 6.3 of the format. Like host 0 (MS-DOS) it
// says the attributes are DOS attributes and that names without the UTF-8 flag are in the
// OEM code page; unlike host 0 it makes Info-ZIP's unzip honour the UTF-8 flag instead of
// reading such names as code page 437. 6.3 is the version that defines the flag.
constexpr quint16 kMadeBy = (11 << 8) | 63;

QByteArray zip64Field(const QByteArray& values)
{
    QByteArray field;
    put16(field, kZip64Tag);
    put16(field, quint16(values.size()));
    return field + values;
}

// The central record's Zip64 field: only the values beyond the limit, in the format's order.
QByteArray centralZip64(const Entry& entry, quint64 maxBytes)
{
    QByteArray values;
    if (entry.fileBytes > maxBytes)
        put64(values, entry.fileBytes);
    if (entry.packedBytes > maxBytes)
        put64(values, entry.packedBytes);
    if (entry.offset > maxBytes)
        put64(values, entry.offset);
    return values.isEmpty() ? values : zip64Field(values);
}

quint32 fitted32(quint64 value, quint64 maxBytes)
{
    return value > maxBytes ? kNoFit32 : quint32(value);
}

QByteArray zip64EndRecords(quint32 entries, quint64 centralSize, quint64 centralStart)
{
    QByteArray end;
    put32(end, kZip64EndRecordSig);
    put64(end, kZip64EndRecordSize - 12); // size of the rest of the record
    put16(end, kMadeBy);
    put16(end, kVersionZip64);
    put32(end, 0); // this disk
    put32(end, 0); // disk of the central directory
    put64(end, entries);
    put64(end, entries);
    put64(end, centralSize);
    put64(end, centralStart);
    put32(end, kZip64LocatorSig);
    put32(end, 0); // disk of the Zip64 end record
    put64(end, centralStart + centralSize);
    put32(end, 1); // number of disks
    Q_ASSERT(end.size() == kZip64EndRecordSize + kZip64LocatorSize);
    return end;
}

} // namespace

void put16(QByteArray& out, quint16 v)
{
    out.append(char(v & 0xff));
    out.append(char(v >> 8));
}

void put32(QByteArray& out, quint32 v)
{
    put16(out, quint16(v & 0xffff));
    put16(out, quint16(v >> 16));
}

void put64(QByteArray& out, quint64 v)
{
    put32(out, quint32(v & 0xffffffffu));
    put32(out, quint32(v >> 32));
}

DosStamp dosStamp(const QDateTime& local)
{
    DosStamp s;
    if (!local.isValid() || local.date().year() < 1980)
        return s;
    QDate d = local.date();
    QTime t = local.time();
    if (d.year() > 2107) {
        d = QDate(2107, 12, 31);
        t = QTime(23, 59, 58);
    }
    s.date = quint16(((d.year() - 1980) << 9) | (d.month() << 5) | d.day());
    s.time = quint16((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
    return s;
}

QByteArray localHeader(const Entry& entry)
{
    // The Zip64 sizes are filled in with the others.
    const QByteArray zip64 =
        entry.zip64Sizes ? zip64Field(QByteArray(kZip64LocalSizes, '\0')) : QByteArray();
    QByteArray header;
    header.reserve(kLocalHeaderSize + entry.name.size() + zip64.size() + entry.extra.size());
    put32(header, kLocalHeaderSig);
    put16(header, entry.zip64Sizes ? kVersionZip64 : kVersion);
    put16(header, entry.flags);
    put16(header, entry.method);
    put16(header, entry.stamp.time);
    put16(header, entry.stamp.date);
    put32(header, 0); // CRC-32 and sizes are filled in once the data is written
    put32(header, 0);
    put32(header, 0);
    put16(header, quint16(entry.name.size()));
    put16(header, quint16(zip64.size() + entry.extra.size()));
    return header + entry.name + zip64 + entry.extra;
}

QList<LocalPatch> localHeaderPatches(const Entry& entry)
{
    QByteArray flagsAndMethod;
    put16(flagsAndMethod, entry.flags);
    put16(flagsAndMethod, entry.method);
    QByteArray sizes;
    put32(sizes, entry.crc);
    put32(sizes, entry.zip64Sizes ? kNoFit32 : quint32(entry.packedBytes));
    put32(sizes, entry.zip64Sizes ? kNoFit32 : quint32(entry.fileBytes));
    QList<LocalPatch> patches{{6, flagsAndMethod}, {14, sizes}};
    if (entry.zip64Sizes) {
        QByteArray values;
        put64(values, entry.fileBytes);
        put64(values, entry.packedBytes);
        patches.append({kLocalHeaderSize + int(entry.name.size()) + 4, values});
    }
    return patches;
}

QByteArray centralRecord(const Entry& entry, quint64 maxBytes)
{
    const QByteArray zip64 = centralZip64(entry, maxBytes);
    QByteArray record;
    put32(record, kCentralHeaderSig);
    put16(record, kMadeBy);
    put16(record, entry.zip64Sizes || !zip64.isEmpty() ? kVersionZip64 : kVersion);
    put16(record, entry.flags);
    put16(record, entry.method);
    put16(record, entry.stamp.time);
    put16(record, entry.stamp.date);
    put32(record, entry.crc);
    put32(record, fitted32(entry.packedBytes, maxBytes));
    put32(record, fitted32(entry.fileBytes, maxBytes));
    put16(record, quint16(entry.name.size()));
    put16(record, quint16(zip64.size() + entry.extra.size()));
    put16(record, 0); // comment
    put16(record, 0); // disk number
    put16(record, 0); // internal attributes
    put32(record, entry.attributes);
    put32(record, fitted32(entry.offset, maxBytes));
    return record + entry.name + zip64 + entry.extra;
}

QByteArray endRecords(quint32 entries, quint64 centralSize, quint64 centralStart,
                      quint32 maxEntries, quint64 maxBytes)
{
    const bool entriesBig = entries > maxEntries;
    QByteArray end;
    // Only an archive with Zip64 on gets beyond the limits: without it they were refused.
    if (entriesBig || centralSize > maxBytes || centralStart > maxBytes)
        end = zip64EndRecords(entries, centralSize, centralStart);
    put32(end, kEndRecordSig);
    put16(end, 0); // this disk
    put16(end, 0); // disk of the central directory
    put16(end, entriesBig ? kNoFit16 : quint16(entries));
    put16(end, entriesBig ? kNoFit16 : quint16(entries));
    put32(end, fitted32(centralSize, maxBytes));
    put32(end, fitted32(centralStart, maxBytes));
    put16(end, 0); // comment
    return end;
}

} // namespace ZipRecords
