#pragma once

#include "platform/ftp/FtpClient.h"

#include <QString>
#include <functional>

class TConfig;

// What the user (or the command line) says about a server whose identity is not trusted.
enum class TrustAnswer
{
    Cancel, // do not connect
    Once,   // trust it for this run only
    Always, // trust it now and from now on (pinned, or added to the program's known_hosts)
};

// Asked when a server shows an identity that is not trusted. A Changed identity is asked
// about too, so that the window can warn; whatever the answer, it is never accepted.
using TrustQuestion = std::function<TrustAnswer(const FtpPeerIdentity&)>;
// Stores an identity the user trusts for good; throws UserError when it cannot.
using TrustKeeper = std::function<void(const FtpPeerIdentity&)>;

// Connections made from the settings, with the trust the user gives. The client itself never
// asks anything: it refuses an identity it does not trust, and this layer asks, stores and
// connects again.
namespace PeerTrust {

// True when the client uses passive mode for `protocol` whatever the settings say (FTP over
// TLS: the libcurl Debian 12 ships would send an active-mode data connection in clear), so
// that the settings dialog shows what really happens.
bool PassiveForced(FtpProtocol protocol);

// "SHA256:<base64>" as hex bytes with colons, upper case ("AB:01:..."), as
// `openssl x509 -noout -fingerprint -sha256` prints a certificate's; empty when `fingerprint`
// is not of that form.
QString HexFingerprint(const QString& fingerprint);
// A fingerprint of `identity`'s kind as the user compares it: for a certificate both forms,
// "AB:01:... (SHA256:<base64>)"; for a host key "SHA256:<base64>", as `ssh-keygen -lf`
// prints it.
QString FingerprintText(const FtpPeerIdentity& identity, const QString& fingerprint);

// "certificate" or "host key", as the texts name what a server showed.
QString KindName(const FtpPeerIdentity& identity);

// Everything the server showed, one item a line: what it is, the fingerprint (a
// certificate's in hex and in base64), for a
// certificate its subject, issuer and validity, for a host key its type, and why it is not
// trusted. No secret is in it.
QString Describe(const FtpPeerIdentity& identity);

// The text of a run that met an identity nobody could be asked about: what was refused, its
// fingerprint and how to trust it (`nebulift --test-connection --trust`); for a Changed one
// the warning instead.
QString UntrustedText(const FtpPeerIdentity& identity);

// The warning for an identity that changed: old and new fingerprints, that this may be an
// attack, and where the old one is kept so that it can be removed once the change is known
// to be genuine: the pinned value in the settings file, or the known_hosts file and line
// with the `ssh-keygen -R` command that removes it. A host key marked revoked is only
// refused.
QString ChangedWarning(const FtpPeerIdentity& identity);

// Why the record cannot log in at all, or an empty text: a stored password, or for SFTP the
// passphrase of the key file, that could not be decrypted. Unknown is not empty, and logging
// in with an empty one would only fail (or lock the account), so nothing is tried.
QString CredentialsProblem(const TConfig& config);

// Sets everything a connection needs from the settings record: protocol, server, user,
// password, passive mode, key file and passphrase, the pinned certificate of the server, what
// was trusted once for it in this run (SessionTrust) and the known_hosts files.
void Configure(FtpClient& ftp, const TConfig& config);

// Keeps `identity` for good: a certificate is pinned for its server in the settings, a host
// key is added to the program's own known_hosts file. Throws UserError when it cannot be
// stored, and for a Changed identity, which is never kept.
void KeepForGood(TConfig& config, const FtpPeerIdentity& identity);

// Connects and logs in. An identity that is not trusted is put to `ask` (none: the refusal
// stands, with UntrustedText as its text); Once adds its fingerprint to the client's trusted
// ones and to SessionTrust for the rest of the program's run, Always hands it to `keep` and
// to the client; then the client connects again.
// A Changed identity is never accepted: it ends with ChangedWarning as the error text.
// Failures are thrown as UserError.
void ConnectAndLogin(FtpClient& ftp, const TrustQuestion& ask, const TrustKeeper& keep);

// The connection test of the settings dialog and of `nebulift --test-connection`: connects
// with the stored settings, logs in, changes to the remote folder, lists it over a data
// connection in the chosen mode (FTP) and disconnects; packs and sends nothing. Returns what
// worked; throws UserError with what failed. `ftp` is the caller's client, so that it can set the
// idle handler and the limits first.
QString TestConnection(FtpClient& ftp, TConfig& config, const TrustQuestion& ask);

} // namespace PeerTrust
