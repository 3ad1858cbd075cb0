/*
 * Judges whether a source frame can be packed now, from its lstat data, its modification time
 * against a settle moment and, for FITS files, the size its headers promise. FitsPromisedSize
 * walks the header and data units in turn, ReadHeader reads each header block by block, and
 * CardValue and IntegerCard pull values from single cards. LookAtFrame combines these into a
 * state, and LeftOutText turns a left-out state into a report line.
 */
#include "app/FrameCheck.h"

#include "platform/fileattr/FileAttributes.h"

#include <QByteArray>
#include <QLocale>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// FITS stores headers and data in 2880-byte blocks, each holding 36 cards of 80 characters.
constexpr qint64 kBlock = 2880;
constexpr int kCard = 80;
// Bounds against a header that never ends or promises absurd sizes.
constexpr int kMaxHeaderBlocks = 10000;
constexpr int kMaxUnits = 10000;
// Caps the axis product and a unit's data bytes at 2^50, so offsets built from them stay within
// qint64.
constexpr quint64 kMaxBytes = quint64(1) << 50;

// The value of `keyword` in one 80-character card, or nothing when the card is another.
std::optional<QByteArray> CardValue(const char* card, const char* keyword)
{
    const std::size_t length = std::strlen(keyword);
    if (std::memcmp(card, keyword, length) != 0)
        return std::nullopt;
    // The keyword is padded with spaces to eight columns and followed by '=' in column 9; the
    // value starts in column 11.
    for (std::size_t i = length; i < 8; ++i) {
        if (card[i] != ' ')
            return std::nullopt;
    }
    if (card[8] != '=')
        return std::nullopt;
    // Everything after '/' is the comment: "NAXIS1  =                 4096 / width" gives "4096".
    QByteArray value(card + 10, kCard - 10);
    const qsizetype slash = value.indexOf('/');
    if (slash >= 0)
        value.truncate(slash);
    return value.trimmed();
}

std::optional<qint64> IntegerCard(const char* card, const char* keyword)
{
    const std::optional<QByteArray> value = CardValue(card, keyword);
    if (!value)
        return std::nullopt;
    bool ok = false;
    // Values such as T or quoted text fail the conversion and so read as no number.
    const qint64 number = value->toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

struct Unit
{
    qint64 headerBytes = 0; // whole blocks
    quint64 dataBytes = 0;  // without padding
    bool complete = false;  // its END card was found
};

// Reads the header that starts at `offset`: the keywords that size its data.
Unit ReadHeader(int fd, qint64 offset, qint64 fileSize)
{
    Unit unit;
    qint64 bitpix = 0;
    qint64 naxis = 0;
    qint64 pcount = 0;
    qint64 gcount = 1;
    quint64 axes = 1;   // the product of NAXISn, leaving out NAXIS1 = 0 of random groups
    bool empty = false; // an axis of length 0 in an ordinary image: no data
    bool groups = false;
    char block[kBlock];
    for (int blocks = 0; blocks < kMaxHeaderBlocks; ++blocks) {
        // A header that runs past the end of the file stays incomplete, which FitsPromisedSize
        // counts as cut.
        if (offset + kBlock > fileSize)
            return unit; // the header is cut
        if (::pread(fd, block, kBlock, offset) != kBlock)
            return unit;
        offset += kBlock;
        unit.headerBytes += kBlock;
        for (int at = 0; at < kBlock; at += kCard) {
            const char* card = block + at;
            if (std::memcmp(card, "END     ", 8) == 0) {
                unit.complete = true;
                // Data bytes are |BITPIX|/8 × GCOUNT × (PCOUNT + product of axes); BITPIX 16 with
                // NAXIS1 4096 and NAXIS2 2048 gives 2 × 1 × 8,388,608 = 16,777,216.
                const bool noData = naxis == 0 || (empty && !groups);
                const quint64 elements = noData ? 0 : quint64(pcount) + axes;
                unit.dataBytes = quint64(std::llabs(bitpix) / 8) * quint64(gcount) * elements;
                return unit;
            }
            // The card's own keyword with trailing spaces cut, so CardValue with it only tests
            // that the card carries a value.
            char keyword[9] = {};
            std::memcpy(keyword, card, 8);
            for (int i = 7; i >= 0 && keyword[i] == ' '; --i)
                keyword[i] = 0;
            if (const std::optional<QByteArray> text = CardValue(card, keyword)) {
                if (std::strcmp(keyword, "GROUPS") == 0)
                    groups = *text == "T";
            }
            const std::optional<qint64> number = IntegerCard(card, keyword);
            if (!number)
                continue;
            if (std::strcmp(keyword, "BITPIX") == 0) {
                bitpix = *number;
            } else if (std::strcmp(keyword, "NAXIS") == 0) {
                naxis = *number;
            } else if (std::strcmp(keyword, "PCOUNT") == 0) {
                pcount = qMax<qint64>(*number, 0);
            } else if (std::strcmp(keyword, "GCOUNT") == 0) {
                gcount = qMax<qint64>(*number, 0);
            } else if (std::strncmp(keyword, "NAXIS", 5) == 0 && keyword[5] >= '1' &&
                       keyword[5] <= '9') {
                // An axis of 0 sets empty and leaves the product alone, so NAXIS1 = 0 of random
                // groups keeps the other axes' count.
                if (*number <= 0)
                    empty = true;
                else
                    axes =
                        axes * quint64(*number) > kMaxBytes ? kMaxBytes : axes * quint64(*number);
            }
        }
    }
    return unit;
}

} // namespace

qint64 FitsPromisedSize(int fd, qint64 fileSize)
{
    char first[kCard];
    // Only a file whose first card is SIMPLE = T is treated as FITS.
    if (fileSize < kCard || ::pread(fd, first, kCard, 0) != kCard)
        return -1;
    const std::optional<QByteArray> simple = CardValue(first, "SIMPLE");
    if (!simple || *simple != "T")
        return -1;
    qint64 offset = 0;
    qint64 promised = 0;
    for (int units = 0; units < kMaxUnits && offset < fileSize; ++units) {
        if (units > 0) {
            // After the last unit only an extension header may follow; anything else is
            // left alone.
            char card[kCard];
            if (::pread(fd, card, kCard, offset) != kCard ||
                !CardValue(card, "XTENSION").has_value())
                break;
        }
        const Unit unit = ReadHeader(fd, offset, fileSize);
        if (!unit.complete)
            return std::max(fileSize, offset + unit.headerBytes) + kBlock;
        const quint64 data = std::min(unit.dataBytes, kMaxBytes);
        // Promised ends at the data itself, the next unit at the next block boundary: one header
        // block and 16,777,216 data bytes give 16,780,096 promised and a next offset of
        // 16,781,760, after 1,664 bytes of padding.
        promised = offset + unit.headerBytes + qint64(data);
        offset = promised + qint64((kBlock - qint64(data % kBlock)) % kBlock);
    }
    return promised;
}

FrameLook LookAtFrame(const QString& path, const QDateTime& now, int settleSeconds)
{
    FrameLook look;
    const QByteArray name = EncodeFileName(path);
    struct stat st
    {
    };
    // lstat reports a link itself rather than its target; when it fails the look stays NotAFile.
    if (::lstat(name.constData(), &st) != 0)
        return look;
    if (S_ISLNK(st.st_mode)) {
        look.state = FrameLook::Link;
        return look;
    }
    if (!S_ISREG(st.st_mode))
        return look;
    look.size = qint64(st.st_size);
    look.modified = QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 +
                                                   st.st_mtim.tv_nsec / 1000000);
    // When open fails, promised stays -1 and the frame is judged by its time alone.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
        look.promised = FitsPromisedSize(fd, look.size);
        ::close(fd);
    }
    // Recency is tested first, so a frame still growing waits instead of counting as cut; a
    // non-FITS file's -1 never exceeds its size.
    if (look.modified > now.addSecs(-qint64(settleSeconds)))
        look.state = FrameLook::Recent;
    else if (look.promised > look.size)
        look.state = FrameLook::Cut;
    else
        look.state = FrameLook::Whole;
    return look;
}

QString LeftOutText(const QString& name, const FrameLook& look)
{
    const QString shown = ReadableFileName(name);
    switch (look.state) {
    case FrameLook::Link:
        return QStringLiteral("%1 is a symbolic link; it is skipped, not followed.").arg(shown);
    case FrameLook::Cut: {
        // The English locale groups digits the same way on every system, as in 16,780,096.
        const QLocale english(QLocale::English);
        return QStringLiteral("%1 is cut: its header promises %2 bytes, it holds %3; it goes "
                              "with the next run.")
            .arg(shown, english.toString(look.promised), english.toString(look.size));
    }
    case FrameLook::Recent:
        return QStringLiteral("%1 is still being written; it goes with the next run.").arg(shown);
    // NotAFile, and any state not handled above, gets this line.
    default:
        return QStringLiteral("%1 is no longer a file of the folder; it is skipped.").arg(shown);
    }
}
