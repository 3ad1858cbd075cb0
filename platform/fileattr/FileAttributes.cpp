/*
 * Lists and inspects files on a POSIX file system while keeping every name representable as a
 * QString. Names are decoded from bytes as UTF-8, and each byte outside a valid sequence is mapped
 * to a lone unit in U+DC80..U+DCFF. EncodeFileName turns such a name back into the same bytes for
 * stat, opendir and fstatat, while ReadableFileName shows the escapes as %XX for display.
 * FindEntries and FileAttributes derive fa* flags from the stat mode, the owner write bit and a
 * leading dot, and FindEntries returns names in natural order.
 */
#include "platform/fileattr/FileAttributes.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only bytes 0x80..0xFF ever get escaped, because Utf8Sequence accepts every byte below 0x80 as
// itself.
constexpr char16_t kEscapeBase = 0xDC00; // U+DC80..U+DCFF stand for the bytes 0x80..0xFF

// Exactly one of faDirectory, faArchive and faSysFile is set. Both callers stat through links, so
// a symbolic link is classified as its target.
int AttributesOf(const QString& name, const struct stat& st)
{
    int flags = 0;
    if (S_ISDIR(st.st_mode))
        flags |= faDirectory;
    else if (S_ISREG(st.st_mode))
        flags |= faArchive;
    else
        flags |= faSysFile;
    // Only the owner's write bit is checked, not whether the current user can write.
    if ((st.st_mode & S_IWUSR) == 0)
        flags |= faReadOnly;
    if (name.startsWith(QLatin1Char('.')))
        flags |= faHidden;
    return flags;
}

// Trailing slashes are dropped first, so "/a/b/" yields "b". A path without a slash is returned
// whole, and "/" yields an empty name.
QString LastComponent(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

// Length of the valid UTF-8 sequence at `at` and its code point, or 0 when the byte there
// does not start one (stray continuation bytes, overlong forms, surrogates, beyond U+10FFFF).
int Utf8Sequence(const QByteArray& bytes, qsizetype at, char32_t& codePoint)
{
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes.at(i)); };
    const unsigned char lead = byte(at);
    int length = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        min = 0x80;
        codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        min = 0x800;
        codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        min = 0x10000;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the bytes is rejected, so its lead byte and each following
    // continuation byte get escaped one by one.
    if (at + length > bytes.size())
        return 0;
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // For example, C0 80 decodes to 0, below min 0x80, and ED A0 80 decodes to 0xD800, a
    // surrogate; both are rejected.
    if (codePoint < min || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

bool IsAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

// Negative, zero or positive as `a` sorts before, with or after `b`, digits by value and
// letters without case.
int CompareNaturally(const QString& a, const QString& b)
{
    // Walks both strings together. Where both hold a digit, whole digit runs are compared as
    // numbers; otherwise one case-folded UTF-16 unit is compared at a time. For "file9" against
    // "file10", the letters match, then runs of length 1 and 2 put "file9" first.
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsAsciiDigit(a.at(i)) && IsAsciiDigit(b.at(j))) {
            // Leading zeros are skipped, so "007" and "7" compare equal here and NaturalLess
            // settles their order.
            while (i < a.size() && a.at(i) == u'0')
                ++i;
            while (j < b.size() && b.at(j) == u'0')
                ++j;
            qsizetype endA = i;
            qsizetype endB = j;
            while (endA < a.size() && IsAsciiDigit(a.at(endA)))
                ++endA;
            while (endB < b.size() && IsAsciiDigit(b.at(endB)))
                ++endB;
            // Without leading zeros, the longer run is the larger number.
            if (endA - i != endB - j)
                return endA - i < endB - j ? -1 : 1;
            for (; i < endA; ++i, ++j) {
                if (a.at(i) != b.at(j))
                    return a.at(i) < b.at(j) ? -1 : 1;
            }
            // Equal runs leave i and j just past them, and comparison resumes with the characters
            // that follow.
            continue;
        }
        const char16_t ca = a.at(i).toCaseFolded().unicode();
        const char16_t cb = b.at(j).toCaseFolded().unicode();
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // When only one string is used up, that string is a prefix of the other and sorts first.
    const bool aLeft = i < a.size();
    const bool bLeft = j < b.size();
    return aLeft == bLeft ? 0 : (aLeft ? 1 : -1);
}

} // namespace

QString DecodeFileName(const QByteArray& bytes)
{
    QString name;
    name.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size();) {
        char32_t codePoint = 0;
        const int length = Utf8Sequence(bytes, at, codePoint);
        if (length == 0) {
            // An invalid byte becomes U+DC00 plus its value, so 0xFF becomes U+DCFF, and decoding
            // resumes at the next byte.
            name.append(QChar(char16_t(kEscapeBase + static_cast<unsigned char>(bytes.at(at)))));
            ++at;
            continue;
        }
        if (QChar::requiresSurrogates(codePoint)) {
            name.append(QChar(QChar::highSurrogate(codePoint)));
            name.append(QChar(QChar::lowSurrogate(codePoint)));
        } else {
            name.append(QChar(char16_t(codePoint)));
        }
        at += length;
    }
    return name;
}

QByteArray EncodeFileName(const QString& name)
{
    QByteArray bytes;
    // Reserving three bytes per unit covers the worst case: a BMP character needs at most three
    // bytes, and a two-unit surrogate pair needs four.
    bytes.reserve(name.size() * 3);
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t u = name.at(i).unicode();
        char32_t codePoint = u;
        // A well-formed surrogate pair is joined back into one code point, and both units are
        // consumed.
        if (QChar::isHighSurrogate(u) && i + 1 < name.size() &&
            QChar::isLowSurrogate(name.at(i + 1).unicode())) {
            codePoint = QChar::surrogateToUcs4(u, name.at(i + 1).unicode());
            ++i;
        } else if (u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF) {
            bytes.append(char(u - kEscapeBase)); // a byte that was not UTF-8, as it was
            continue;
        } else if (QChar::isSurrogate(u)) {
            codePoint = 0xFFFD; // cannot come from a file name; has no bytes of its own
        }
        if (codePoint < 0x80) {
            bytes.append(char(codePoint));
        } else if (codePoint < 0x800) {
            bytes.append(char(0xC0 | (codePoint >> 6)));
            bytes.append(char(0x80 | (codePoint & 0x3F)));
        } else if (codePoint < 0x10000) {
            bytes.append(char(0xE0 | (codePoint >> 12)));
            bytes.append(char(0x80 | ((codePoint >> 6) & 0x3F)));
            bytes.append(char(0x80 | (codePoint & 0x3F)));
        } else {
            bytes.append(char(0xF0 | (codePoint >> 18)));
            bytes.append(char(0x80 | ((codePoint >> 12) & 0x3F)));
            bytes.append(char(0x80 | ((codePoint >> 6) & 0x3F)));
            bytes.append(char(0x80 | (codePoint & 0x3F)));
        }
    }
    return bytes;
}

QString ReadableFileName(const QString& name)
{
    QString readable;
    readable.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        // An escape shows as a percent sign and two uppercase hex digits, so U+DCE9 gives "%E9".
        // The result is for display only, since EncodeFileName writes the percent sign literally.
        if (u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF)
            readable +=
                QStringLiteral("%%1").arg(int(u - kEscapeBase), 2, 16, QLatin1Char('0')).toUpper();
        else
            readable += c;
    }
    return readable;
}

bool NaturalLess(const QString& a, const QString& b)
{
    // Names the natural comparison calls equal, such as "a01" and "a1" or "A" and "a", fall back
    // to plain UTF-16 ordering, so distinct names still get a fixed order.
    const int natural = CompareNaturally(a, b);
    return natural != 0 ? natural < 0 : a < b;
}

int FileAttributes(const QString& path)
{
    struct stat st
    {
    };
    // Returns -1 when stat fails, for a missing path or a dangling link; otherwise returns the
    // flags for the path's last component.
    if (::stat(EncodeFileName(path).constData(), &st) != 0)
        return -1;
    return AttributesOf(LastComponent(path), st);
}

QList<FoundEntry> FindEntries(const QString& folder, int mask, int* error)
{
    QList<FoundEntry> found;
    if (error)
        *error = 0;
    const QByteArray encodedFolder = EncodeFileName(folder);
    // The deleter closes the folder stream on every return path, including the early break.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(encodedFolder.constData()), &::closedir);
    if (!dir) {
        // A folder that is not there simply holds nothing; any other failure is worth saying.
        if (error && errno != ENOENT)
            *error = errno;
        return found;
    }
    // An entry is dropped when it carries any of these flags that mask lacks; faArchive and
    // faReadOnly never filter. With mask faDirectory, folders and regular files are listed, but
    // hidden entries and devices are not.
    const int specialFlags = faHidden | faSysFile | faDirectory;
    for (;;) {
        // errno is reset before each readdir because a null result alone cannot tell the end of
        // the folder from an error.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (error && errno != 0)
                *error = errno;
            break;
        }
        const QString name = DecodeFileName(QByteArray(entry->d_name));
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        struct stat st
        {
        };
        // Stats the raw d_name relative to the open folder, so the original bytes are used and no
        // full path is rebuilt.
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, 0) != 0)
            continue; // vanished or a dangling link: nothing to list
        const int flags = AttributesOf(name, st);
        if ((flags & specialFlags & ~mask) != 0)
            continue;
        found.append({name, flags});
    }
    // Sorting with NaturalLess puts "img2" before "img10", whatever order readdir returned.
    std::sort(found.begin(), found.end(),
              [](const FoundEntry& a, const FoundEntry& b) { return NaturalLess(a.name, b.name); });
    return found;
}
