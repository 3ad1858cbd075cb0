#pragma once

#include "platform/error/UserError.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// A store that broke off on the way (connection lost, stalled, the server's session
// ended): what reached the server may be continued on a new connection.
class FtpTransferBroken : public UserError
{
public:
    using UserError::UserError;
};

// The user stopped the request (FtpClient::cancel): not a fault of the server or the link,
// so it is never retried.
class FtpStopped : public UserError
{
public:
    using UserError::UserError;
};

// The server refuses to hand back a file it holds (no read permission, downloads switched
// off): what it stored cannot be read back to compare, which is not a sign of damage.
class FtpReadRefused : public UserError
{
public:
    using UserError::UserError;
};

// A rename was refused because the new name is taken: nothing was replaced.
class FtpNameTaken : public UserError
{
public:
    using UserError::UserError;
};

// How the client talks to the server. The numbers are what the settings store.
enum class FtpProtocol : int
{
    Ftp = 0,            // plain FTP: password and data in clear
    FtpExplicitTls = 1, // AUTH TLS on the FTP port; control and data protected, never in clear
    FtpImplicitTls = 2, // TLS from the first byte (port 990)
    Sftp = 3,           // SSH file transfer
};

// What a server showed to prove who it is (a TLS certificate or an SSH host key) when that
// is not already trusted. The connection was given up before any password was sent.
struct FtpPeerIdentity
{
    enum class Kind
    {
        Certificate,
        HostKey,
    };
    enum class Problem
    {
        Unknown, // not trusted by the system, not pinned or known: the user may trust it
        Changed, // differs from the one trusted for this server before: never accepted
    };
    Kind kind = Kind::Certificate;
    Problem problem = Problem::Unknown;
    QString server;             // "host:port" ("[IPv6]:port") as connected
    QString fingerprint;        // "SHA256:<base64>" as OpenSSH shows it, for both kinds
    QString trustedFingerprint; // Changed: the one trusted before
    QString reason; // why it is not trusted ("self-signed certificate", "not in known_hosts")
    // Certificates only.
    QString subject;
    QString issuer;
    QDateTime validFrom;
    QDateTime validUntil;
    // Host keys only.
    QString keyType;    // "ssh-ed25519", "ecdsa-sha2-nistp256", ...
    QByteArray keyBlob; // the key as a known_hosts line carries it (decoded from base64)
    // Changed host keys: where the old key is listed, "file:line" for each entry.
    QStringList trustedAt;
};

// The server's identity is not trusted: thrown by connectAndLogin before any password left
// the machine. The text says what happened; identity() says what the server presented.
class FtpPeerNotTrusted : public UserError
{
public:
    FtpPeerNotTrusted(const QString& message, FtpPeerIdentity identity)
        : UserError(message), m_identity(std::move(identity))
    {
    }
    const FtpPeerIdentity& identity() const { return m_identity; }

private:
    FtpPeerIdentity m_identity;
};

// 21, 21, 990, 22.
inline int FtpDefaultPort(FtpProtocol protocol)
{
    switch (protocol) {
    case FtpProtocol::FtpImplicitTls:
        return 990;
    case FtpProtocol::Sftp:
        return 22;
    case FtpProtocol::Ftp:
    case FtpProtocol::FtpExplicitTls:
        break;
    }
    return 21;
}

// What a size request answers besides a size.
namespace FtpRemoteSize {
constexpr qint64 NoSuchFile = -2;  // the server has no such file
constexpr qint64 UnknownSize = -1; // the server does not tell sizes
} // namespace FtpRemoteSize

// The checks a server can make of a file it holds, weakest last; None when it offers none.
enum class FtpChecksum : int
{
    None = 0,
    Sha256,
    Sha1,
    Md5,
    Crc32,
};

// The name a user knows the check by: "SHA-256", "SHA-1", "MD5", "CRC-32"; empty for None.
inline QString FtpChecksumName(FtpChecksum kind)
{
    switch (kind) {
    case FtpChecksum::Sha256:
        return QStringLiteral("SHA-256");
    case FtpChecksum::Sha1:
        return QStringLiteral("SHA-1");
    case FtpChecksum::Md5:
        return QStringLiteral("MD5");
    case FtpChecksum::Crc32:
        return QStringLiteral("CRC-32");
    case FtpChecksum::None:
        break;
    }
    return {};
}
