#pragma once

#include "platform/ftp/FtpTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// SSH host keys in OpenSSH's known_hosts format: the user's ~/.ssh/known_hosts and the
// program's own file. Reads plain, wildcard, negated, "[host]:port" and hashed ("|1|")
// entries; writes plain lines that ssh and `ssh-keygen -F` understand.
namespace KnownHosts {

enum class Match
{
    Known,   // listed with this very key
    Changed, // listed with another key of the same type (or this key marked @revoked)
    Unknown, // not listed under this key type
};

struct Result
{
    Match match = Match::Unknown;
    // Changed: the fingerprint listed before and where ("file:line", one per entry).
    QString listedFingerprint;
    QStringList where;
    // Changed because a file marks this very key @revoked.
    bool revoked = false;
};

// Looks `host` (a name or address; an IPv6 address without brackets) and `port` up in every
// file, in order. Known if any file lists the key; else Changed if any lists another key of
// its type. Files that do not exist count as empty; unreadable lines are skipped.
Result check(const QStringList& files, const QString& host, int port, const QString& keyType,
             const QByteArray& keyBlob);

// The key types the files list for `host` and `port` (not revoked ones), in file order and
// without repeats: the types to ask the server for first, as ssh does, so that a server with
// several keys shows the one already known.
QStringList listedTypes(const QStringList& files, const QString& host, int port);

// Appends the host key of `identity` (keyType, keyBlob) for `host` and `port` to `file`,
// creating the file (mode 0600) and its folder (mode 0700) when missing. Throws UserError
// naming the file when it cannot be written.
void add(const QString& file, const QString& host, int port, const FtpPeerIdentity& identity);

// How known_hosts names a server: "host" on port 22, "[host]:port" on any other.
QString hostName(const QString& host, int port);
// "SHA256:<base64 without padding>" of a key blob, as `ssh-keygen -lf` prints it.
QString fingerprint(const QByteArray& keyBlob);
// The key type a key blob names in its first field ("ssh-ed25519", ...); empty if none.
QString keyTypeOf(const QByteArray& keyBlob);

// ~/.ssh/known_hosts.
QString userFile();
// The program's own file, where keys the user trusts always go, beside the settings:
// $XDG_CONFIG_HOME/nebulift/known_hosts (~/.config when unset).
QString programFile();
// userFile() and programFile(): what an SFTP client checks unless told otherwise.
QStringList defaultFiles();

} // namespace KnownHosts
