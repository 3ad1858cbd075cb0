#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Protects a byte string so that only the current user can recover it: libsodium's
// crypto_secretbox (XSalsa20-Poly1305) under a random key of the user's own, kept in
// $XDG_DATA_HOME/nebulift/user.key (~/.local/share when unset) with mode 0600 and created on
// first use. Each protect draws a fresh nonce, so the same input never gives the same blob.
//
// Blob layout: one version byte, the 24-byte nonce, then the sealed data with its 16-byte tag.

// Throws UserError (naming the key file) when the key cannot be created or read, or when the
// key file is damaged; a damaged key file is never replaced, since that would lose every
// secret sealed with it.
QByteArray ProtectData(const QByteArray& plain);

// The original bytes, or nothing when the blob was sealed under another key, was changed or
// cut short. Throws UserError only for a damaged key file, as ProtectData does.
std::optional<QByteArray> UnprotectData(const QByteArray& blob);

// Where the key lives for the current environment.
QString UserKeyPath();
