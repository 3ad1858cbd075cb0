#include "platform/zip/EntryName.h"

#include "platform/fileattr/FileAttributes.h"
#include "platform/zip/ZipRecords.h"

#include <QDir>

#include <algorithm>
#include <array>

#include <zlib.h>

namespace EntryName {

namespace {

constexpr quint16 kUnicodePathTag = 0x7075; // Info-ZIP Unicode Path extra field

// Code page 437, bytes 0x80 to 0xFF; the lower half is ASCII.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The name in code page 437, or a null array when a character has no place in it.
QByteArray toCp437(const QString& name)
{
    QByteArray out;
    out.reserve(name.size());
    for (const QChar ch : name) {
        const char16_t u = ch.unicode();
        if (u < 0x80) {
            out.append(char(u));
            continue;
        }
        const auto* hit = std::find(kCp437High.begin(), kCp437High.end(), u);
        if (hit == kCp437High.end())
            return {};
        out.append(char(0x80 + (hit - kCp437High.begin())));
    }
    return out;
}

bool isAscii(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// Readers that take the name field as code page 437, or ignore the UTF-8 flag, still find the
// name in UTF-8 here; the CRC ties it to the name field it stands for.
QByteArray unicodePathField(const QString& name, const QByteArray& field)
{
    using ZipRecords::put16;
    using ZipRecords::put32;
    const QByteArray utf8 = name.toUtf8();
    QByteArray extra;
    put16(extra, kUnicodePathTag);
    put16(extra, quint16(std::min<qsizetype>(5 + utf8.size(), 0xFFFF)));
    extra.append(char(1)); // version of the field
    put32(extra,
          quint32(crc32(0, reinterpret_cast<const Bytef*>(field.constData()), uInt(field.size()))));
    return extra + utf8;
}

} // namespace

Encoded encode(const QString& name)
{
    Encoded out;
    out.field = toCp437(name);
    if (out.field.isNull()) {
        out.field = name.toUtf8();
        out.flags = ZipRecords::kFlagUtf8;
    }
    if (!isAscii(name))
        out.extra = unicodePathField(name, out.field);
    return out;
}

QString forFile(const QString& absolutePath, const QString& baseDir)
{
    const QDir base(baseDir.isEmpty() ? QDir::currentPath() : baseDir);
    QString name = base.relativeFilePath(absolutePath);
    const bool outside = name.isEmpty() || name == QLatin1String("..") ||
                         name.startsWith(QLatin1String("../")) || QDir::isAbsolutePath(name);
    if (outside) {
        // As other archivers do: never a name that climbs out of the folder it is unpacked
        // into; the absolute path, drive and root removed, stands instead.
        name = absolutePath;
        if (name.size() >= 2 && name.at(1) == QLatin1Char(':'))
            name.remove(0, 2);
        while (name.startsWith(QLatin1Char('/')))
            name.remove(0, 1);
    }
    // Bytes of the file name that were not UTF-8 cannot be shown by any reader: they go in
    // as "%" and hex digits, which every reader shows alike and every system can unpack.
    return ReadableFileName(name);
}

} // namespace EntryName
