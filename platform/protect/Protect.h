#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

// Protects a byte string so that only the current user can recover it: libsodium's
// crypto_secretbox (XSalsa20-Poly1305) under a random key of the user's own, kept in
// $XDG_DATA_HOME/nebulift/user.key (~/.local/share when unset) with mode 0600 and created on
// first use. Each protect draws a fresh nonce, so the same input never gives the same blob.
//
// Blob layout: one version byte, the 24-byte nonce, then the sealed data with its 16-byte tag.

// Throws UserError (naming the key file) when the key cannot be created or read, when the
// key file is damaged, or when it is not private to this user (another owner, or readable by
// others: the message says how to fix it). Such a key file is never replaced, since that would
// lose every secret sealed with it.
QByteArray ProtectData(const QByteArray& plain);

// Why a blob did not open.
enum class UnprotectFailure
{
    None,
    NoKey,    // this user has no key (yet): the key file is missing
    OtherKey, // sealed under another key, or changed since it was sealed
    Damaged,  // not a blob of ours at all: cut short, or of an unknown version
};

// The original bytes, or nothing (with the reason in `why` when given) when there is no key,
// the blob was sealed under another key, was changed or cut short. Throws UserError for a key
// file that cannot be used, as ProtectData does.
std::optional<QByteArray> UnprotectData(const QByteArray& blob, UnprotectFailure* why = nullptr);

// Test seam: runs when a new key is complete in its temporary file, right before it is put in
// place under the key file's name.
void SetBeforeKeyLinkHook(std::function<void()> hook);

// Where the key lives for the current environment.
QString UserKeyPath();
