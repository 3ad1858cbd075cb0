/*
 * Computes an archive's digest from its first bytes or all of them. OfFile sends CRC-32 to zlib
 * and SHA-256, SHA-1 or MD5 to an OpenSSL digest context, and both read the file through readFile
 * in 1 MiB blocks. Crc32Bytes turns a CRC value into the same four-byte form that crcOfFile
 * returns.
 */
#include "upload/ArchiveDigest.h"

#include "platform/error/UserError.h"

#include <QFile>

#include <openssl/evp.h>
#include <zlib.h>

#include <memory>

namespace {

// Crc32 and None get nullptr here, so OfFile must handle Crc32 before this call and returns an
// empty digest for None.
const EVP_MD* openSslKind(FtpChecksum kind)
{
    switch (kind) {
    case FtpChecksum::Sha256:
        return EVP_sha256();
    case FtpChecksum::Sha1:
        return EVP_sha1();
    case FtpChecksum::Md5:
        return EVP_md5();
    case FtpChecksum::Crc32:
    case FtpChecksum::None:
        break;
    }
    return nullptr;
}

// Feeds the file's first `length` bytes (all when negative) to `take`, in large blocks.
template <class Take> void readFile(const QString& path, qint64 length, Take take)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw UserError(QStringLiteral("Cannot read the archive \"%1\" to check it: %2")
                            .arg(path, file.errorString()));
    // A negative length takes the size at open time, so a file that grows later is read only up to
    // that size.
    qint64 left = length < 0 ? file.size() : length;
    QByteArray block(1 << 20, Qt::Uninitialized);
    while (left > 0) {
        const qint64 got = file.read(block.data(), qMin<qint64>(left, block.size()));
        // A read of 0 bytes before `left` is used up means the file ended early and is reported as
        // having become shorter.
        if (got <= 0)
            throw UserError(
                QStringLiteral("Cannot read the archive \"%1\" to check it: %2")
                    .arg(path, got < 0 ? file.errorString() : QStringLiteral("it became shorter")));
        take(block.constData(), got);
        left -= got;
    }
}

QByteArray crcOfFile(const QString& path, qint64 length)
{
    // crc32 called with a null buffer gives zlib's starting value for the running CRC.
    uLong crc = crc32(0, nullptr, 0);
    readFile(path, length, [&crc](const char* data, qint64 size) {
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data), z_size_t(size));
    });
    return ArchiveDigest::Crc32Bytes(quint32(crc));
}

} // namespace

namespace ArchiveDigest {

QByteArray OfFile(const QString& path, FtpChecksum kind, qint64 length)
{
    if (kind == FtpChecksum::Crc32)
        return crcOfFile(path, length);
    const EVP_MD* md = openSslKind(kind);
    if (md == nullptr)
        return {};
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(),
                                                                     EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1)
        throw UserError(
            QStringLiteral("Cannot compute the %1 of \"%2\".").arg(FtpChecksumName(kind), path));
    readFile(path, length, [&context](const char* data, qint64 size) {
        EVP_DigestUpdate(context.get(), data, size_t(size));
    });
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    // Sets size to the digest's length: 32 bytes for SHA-256, 20 for SHA-1, 16 for MD5.
    EVP_DigestFinal_ex(context.get(), digest, &size);
    return QByteArray(reinterpret_cast<const char*>(digest), qsizetype(size));
}

QByteArray Crc32Bytes(quint32 crc)
{
    // The most significant byte comes first: 0x12345678 becomes the bytes 12 34 56 78.
    const char bytes[4] = {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
    return QByteArray(bytes, 4);
}

} // namespace ArchiveDigest
