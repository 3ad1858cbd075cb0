#pragma once

#include "platform/ftp/FtpTypes.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The local side of a server's check: an archive's digest as the server gives it (raw
// bytes; a CRC-32 as four bytes, most significant first).
namespace ArchiveDigest {

// The digest of the first `length` bytes of the file at `path` (all of it when negative),
// read once. Throws UserError naming the file when it cannot be read or is shorter.
// SHA-256, SHA-1 and MD5 come from OpenSSL's libcrypto: measured here on 256 MB, its SHA-256
// took 1.4 s where QCryptographicHash took 15 s (SHA-1 1.2 s against 3.2 s). CRC-32 is zlib's.
QByteArray OfFile(const QString& path, FtpChecksum kind, qint64 length = -1);

// A CRC-32 value as the server's digest of it.
QByteArray Crc32Bytes(quint32 crc);

} // namespace ArchiveDigest
