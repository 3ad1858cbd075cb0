/*
 * Reads a FEAT reply into sets of feature words and HASH algorithms. From these it tells which
 * checksum to use, which command lines ask for it and where the digest sits in the replies. The
 * calls follow an order: parse once, then best() or offers(), then commands() to send, chose()
 * once the server accepted them, and digestIn() on their replies. For one algorithm HASH wins over
 * its X-command, and only HASH together with RANG covers a byte range.
 */
#include "platform/ftp/FtpFeatures.h"

namespace {

// This is best()'s order of preference, strongest first.
const FtpChecksum Strongest[] = {FtpChecksum::Sha256, FtpChecksum::Sha1, FtpChecksum::Md5,
                                 FtpChecksum::Crc32};

QString hashName(FtpChecksum kind)
{
    // HASH writes CRC32 without the dash users know it by.
    return kind == FtpChecksum::Crc32 ? QStringLiteral("CRC32") : FtpChecksumName(kind);
}

QString xCommand(FtpChecksum kind)
{
    switch (kind) {
    case FtpChecksum::Sha256:
        return QStringLiteral("XSHA256");
    case FtpChecksum::Sha1:
        return QStringLiteral("XSHA1");
    case FtpChecksum::Md5:
        return QStringLiteral("XMD5");
    case FtpChecksum::Crc32:
        return QStringLiteral("XCRC");
    case FtpChecksum::None:
        break;
    }
    return {};
}

int digestBytes(FtpChecksum kind)
{
    switch (kind) {
    case FtpChecksum::Sha256:
        return 32;
    case FtpChecksum::Sha1:
        return 20;
    case FtpChecksum::Md5:
        return 16;
    case FtpChecksum::Crc32:
        return 4;
    case FtpChecksum::None:
        break;
    }
    return 0;
}

bool isHex(const QString& text)
{
    for (const QChar c : text) {
        if (!c.isDigit() && !(c.toLower() >= u'a' && c.toLower() <= u'f'))
            return false;
    }
    // An empty text has no bad digit, so it is refused by this test.
    return !text.isEmpty();
}

// A digest as hex text, checked for its length. Servers write a CRC without its leading
// zeros (and sometimes with "0x"), so it is padded to its eight digits.
QByteArray fromHex(QString hex, FtpChecksum kind)
{
    // There are two hex digits per byte, so 64 for SHA-256 and 8 for CRC-32. None gives 0 digits,
    // which only empty text matches, and isHex fails empty text.
    const int digits = 2 * digestBytes(kind);
    if (kind == FtpChecksum::Crc32) {
        if (hex.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive))
            hex.remove(0, 2);
        // For example, "0x1a2b" becomes "1a2b" and then "00001a2b". A text longer than eight
        // digits is left to fail the length test.
        if (hex.size() < digits)
            hex = hex.rightJustified(digits, u'0');
    }
    if (hex.size() != digits || !isHex(hex))
        return {};
    return QByteArray::fromHex(hex.toLatin1());
}

bool isPositiveReply(const QStringList& words)
{
    // This accepts any three-character code starting with 2, such as "213" or "250".
    return !words.isEmpty() && words.first().size() == 3 && words.first().startsWith(u'2');
}

} // namespace

FtpFeatures FtpFeatures::parse(const QStringList& lines)
{
    FtpFeatures features;
    // Feature lines count only between "211-" and the closing "211 " or a bare "211". Lines before
    // or after that block are skipped, and so is everything when the block is missing.
    bool inside = false;
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.startsWith(QStringLiteral("211-"))) {
            inside = true;
            continue;
        }
        // The closing line itself then fails the inside test below and adds no feature.
        if (line.startsWith(QStringLiteral("211 ")) || line == QStringLiteral("211"))
            inside = false;
        if (!inside || line.isEmpty())
            continue;
        // Every feature line adds its first word in upper case, so "rang" and "RANG" are the same
        // feature.
        const QString name = line.section(u' ', 0, 0).toUpper();
        features.m_commands.insert(name);
        if (name != QStringLiteral("HASH"))
            continue;
        // "HASH SHA-256*;SHA-1;MD5": the star marks the one chosen now.
        for (QString algorithm : line.section(u' ', 1).split(u';', Qt::SkipEmptyParts)) {
            const bool chosen = algorithm.contains(u'*');
            // For example, " sha-256* " becomes "SHA-256" and is marked chosen. When several
            // algorithms carry a star, the last one wins.
            algorithm = algorithm.remove(u'*').trimmed().toUpper();
            features.m_hashAlgorithms.insert(algorithm);
            if (chosen)
                features.m_chosenHash = algorithm;
        }
    }
    return features;
}

bool FtpFeatures::viaHash(FtpChecksum kind) const
{
    return kind != FtpChecksum::None && m_hashAlgorithms.contains(hashName(kind));
}

bool FtpFeatures::offers(FtpChecksum kind) const
{
    return viaHash(kind) || (kind != FtpChecksum::None && m_commands.contains(xCommand(kind)));
}

FtpChecksum FtpFeatures::best() const
{
    for (const FtpChecksum kind : Strongest) {
        if (offers(kind))
            return kind;
    }
    return FtpChecksum::None;
}

bool FtpFeatures::takesRanges(FtpChecksum kind) const
{
    return viaHash(kind) && m_commands.contains(QStringLiteral("RANG"));
}

QStringList FtpFeatures::commands(FtpChecksum kind, const QString& name, qint64 from,
                                  qint64 to) const
{
    // A range is any start past 0 or any end given. An end at or before the start, such as [10,
    // 10), yields no commands.
    const bool ranged = from > 0 || to >= 0;
    if (!offers(kind) || (ranged && !takesRanges(kind)) || (to >= 0 && to <= from))
        return {};
    if (!viaHash(kind))
        return {xCommand(kind) + u' ' + name};
    // Each command costs a round trip: the algorithm in force is not chosen again.
    QStringList lines;
    if (m_chosenHash != hashName(kind))
        lines << QStringLiteral("OPTS HASH ") + hashName(kind);
    // RANG names the last byte, not the one after it.
    if (ranged)
        lines << QStringLiteral("RANG %1 %2").arg(from).arg(to - 1);
    lines << QStringLiteral("HASH ") + name;
    return lines;
}

void FtpFeatures::chose(FtpChecksum kind)
{
    // This does nothing for X-commands, which have no algorithm in force.
    if (viaHash(kind))
        m_chosenHash = hashName(kind);
}

QByteArray FtpFeatures::digestIn(const QStringList& lines, FtpChecksum kind) const
{
    const bool hash = viaHash(kind);
    // The last reply is the check's; the ones before it answered OPTS, RANG or CWD.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QStringList words = it->split(u' ', Qt::SkipEmptyParts);
        if (!isPositiveReply(words))
            continue;
        // A HASH line counts only when its algorithm word matches `kind`. Otherwise it belongs to
        // another check and the search moves to earlier lines.
        if (hash && words.size() >= 4 &&
            words.at(1).compare(hashName(kind), Qt::CaseInsensitive) == 0)
            return fromHex(words.at(3), kind);
        // An X reply's second word is tried as the digest. A word that is not hex of the right
        // length is passed over and the search goes on to earlier lines.
        if (!hash && words.size() >= 2) {
            const QByteArray digest = fromHex(words.at(1), kind);
            if (!digest.isEmpty())
                return digest;
        }
    }
    // An empty list, or one with no positive line carrying a digest, gives an empty array.
    return {};
}
