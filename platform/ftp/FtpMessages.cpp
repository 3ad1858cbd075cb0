/*
 * Builds every text the FTP and SFTP layer shows. These are kind and field names, step phrases
 * that start with "while" and fill a step slot, and whole sentences that name the server, folder
 * or file along with the reason. Several texts are built from others, so changing cannotConnect,
 * folderFailed, cannotRead, activeModeFailed or loginRefused also changes the texts made from
 * them. sftpStatus turns a libssh2 SFTP status code into a reason phrase.
 */
#include "platform/ftp/FtpMessages.h"

#include <libssh2_sftp.h>

namespace FtpText {

// The kind fills the first slot of texts shared by both protocols, such as notFound, lost and
// notConfirmed.
QString ftpKind()
{
    return QStringLiteral("FTP");
}

QString sftpKind()
{
    return QStringLiteral("SFTP");
}

// Step phrases are lower case and start with "while", so that they read after a verb: "Connection
// to FTP server host lost while logging in: ...".
QString loggingIn()
{
    return QStringLiteral("while logging in");
}

QString changingTo(const QString& dir)
{
    return QStringLiteral("while changing to folder \"%1\"").arg(dir);
}

QString storing(const QString& remoteName)
{
    return QStringLiteral("while storing \"%1\"").arg(remoteName);
}

QString askingSizeOf(const QString& remoteName)
{
    return QStringLiteral("while asking for the size of \"%1\"").arg(remoteName);
}

// Both names fill in a single arg() call, so a "%2" inside the first name is left as it is and not
// replaced again.
QString renaming(const QString& from, const QString& to)
{
    return QStringLiteral("while renaming \"%1\" to \"%2\"").arg(from, to);
}

// Field names follow "The" in controlCharacter, as in "The FTP password contains a control
// character ...".
QString userField()
{
    return QStringLiteral("FTP user name");
}

QString passwordField()
{
    return QStringLiteral("FTP password");
}

QString serverField()
{
    return QStringLiteral("FTP server name");
}

QString remoteFolderField()
{
    return QStringLiteral("remote folder");
}

QString remoteFileField()
{
    return QStringLiteral("remote file name");
}

QString controlCharacter(const QString& what)
{
    return QStringLiteral("The %1 contains a control character (line break or similar); nothing "
                          "was sent to the FTP server.")
        .arg(what);
}

QString noServer()
{
    return QStringLiteral("No FTP server is set: enter one in the FTP settings.");
}

QString badPort(const QString& server)
{
    // The server text is quoted whole, not just its port.
    return QStringLiteral("The port in the FTP server \"%1\" is not valid.").arg(server);
}

QString badServerName(const QString& server)
{
    return QStringLiteral("The FTP server name \"%1\" is not valid.").arg(server);
}

QString busy()
{
    return QStringLiteral("The FTP client is busy with another request.");
}

QString stopped(const QString& server)
{
    // FtpClient throws this as FtpStopped, with the server as its settings show it.
    return QStringLiteral("The request to %1 was stopped.").arg(server);
}

QString notStarted(const QString& kind)
{
    return QStringLiteral("The %1 client could not be started.").arg(kind);
}

QString notFound(const QString& kind, const QString& server)
{
    return QStringLiteral("%1 server %2 not found (the name does not resolve).").arg(kind, server);
}

QString connectionRefused(const QString& kind, const QString& server)
{
    return QStringLiteral("Cannot connect to %1 server %2: connection refused.").arg(kind, server);
}

QString cannotConnect(const QString& kind, const QString& server, const QString& why)
{
    // `why` is a whole clause with its own full stop, as noAnswer shows.
    return QStringLiteral("Cannot connect to %1 server %2: %3").arg(kind, server, why);
}

QString noAnswer(const QString& kind, const QString& server, const QString& secs)
{
    // `secs` arrives as text, so the caller decides how it is formatted. For example, "30" gives
    // "Cannot connect to FTP server host: no answer within 30 s."
    return cannotConnect(kind, server, QStringLiteral("no answer within %1 s.").arg(secs));
}

QString stoppedAnswering(const QString& kind, const QString& server, const QString& step,
                         const QString& secs)
{
    // `step` reads after "answering", for example "stopped answering while storing \"a.bin\"".
    return QStringLiteral("%1 server %2 stopped answering %3 (no reply within %4 s).")
        .arg(kind, server, step, secs);
}

QString lost(const QString& kind, const QString& server, const QString& step, const QString& why)
{
    // `why` ends the sentence, for example with closedByServer()'s "the server closed the
    // connection".
    return QStringLiteral("Connection to %1 server %2 lost %3: %4").arg(kind, server, step, why);
}

QString loginRefused(const QString& server, const QString& why)
{
    // loginRefusedOffers builds on this text by adding the methods the server offers.
    return QStringLiteral("Login to %1 refused: %2").arg(server, why);
}

QString folderFailed(const QString& dir, const QString& server, const QString& why)
{
    // noSuchFolder and notAFolder pass their fixed reasons in through here.
    return QStringLiteral("Cannot change to folder \"%1\" on %2: %3").arg(dir, server, why);
}

QString noRemoteName(const QString& localPath)
{
    return QStringLiteral("No remote file name given for \"%1\".").arg(localPath);
}

QString cannotRead(const QString& localPath, const QString& why)
{
    // becameShorter builds on this text; `why` carries its own full stop.
    return QStringLiteral("Cannot read local file \"%1\": %2").arg(localPath, why);
}

QString becameShorter(const QString& localPath, qint64 read, qint64 total)
{
    // Both counts are bytes. For example, 500 and 1000 give "it became shorter while it was stored
    // (500 of 1000 bytes read)."
    return cannotRead(localPath, QStringLiteral("it became shorter while it was stored (%1 of %2 "
                                                "bytes read).")
                                     .arg(read)
                                     .arg(total));
}

QString cannotContinue(const QString& remoteName, qint64 from, const QString& localPath,
                       qint64 total)
{
    // Each chained arg() replaces the lowest marker still left, so the calls must run in the order
    // %1 to %4.
    return QStringLiteral("Cannot continue storing \"%1\" at byte %2: the local file \"%3\" has "
                          "only %4 bytes.")
        .arg(remoteName)
        .arg(from)
        .arg(localPath)
        .arg(total);
}

QString reached(qint64 acked, qint64 total)
{
    // The text fits the parenthesized `reached` slot of lostWhileStoring, storeFailed and stalled,
    // for example "400 of 1000 bytes reached the server".
    return QStringLiteral("%1 of %2 bytes reached the server").arg(acked).arg(total);
}

QString lostWhileStoring(const QString& kind, const QString& server, const QString& remoteName,
                         const QString& reached, const QString& why)
{
    return QStringLiteral("Connection to %1 server %2 lost while storing \"%3\" (%4): %5")
        .arg(kind, server, remoteName, reached, why);
}

QString storeFailed(const QString& remoteName, const QString& server, const QString& reached,
                    const QString& why)
{
    return QStringLiteral("Storing \"%1\" on %2 failed (%3): %4")
        .arg(remoteName, server, reached, why);
}

QString storeRefused(const QString& remoteName, const QString& server, const QString& why)
{
    return QStringLiteral("Storing \"%1\" on %2 refused: %3").arg(remoteName, server, why);
}

QString stalled(const QString& remoteName, const QString& server, const QString& secs,
                const QString& reached)
{
    // The reached text closes the sentence in parentheses: "... no data moved for 60 s (400 of
    // 1000 bytes reached the server)."
    return QStringLiteral("Upload of \"%1\" to %2 stalled: no data moved for %3 s (%4).")
        .arg(remoteName, server, secs, reached);
}

QString notConfirmed(const QString& kind, const QString& server, const QString& remoteName,
                     const QString& secs)
{
    return QStringLiteral("%1 server %2 did not confirm the upload of \"%3\" within %4 s.")
        .arg(kind, server, remoteName, secs);
}

QString renameRefused(const QString& from, const QString& to, const QString& server,
                      const QString& why)
{
    return QStringLiteral("Renaming \"%1\" to \"%2\" on %3 refused: %4").arg(from, to, server, why);
}

QString closedByServer()
{
    // This is a reason fragment with no capital and no full stop, for a `why` slot such as lost's.
    return QStringLiteral("the server closed the connection");
}

QString noTls(const QString& server, const QString& reply)
{
    // An empty reply reads as "AUTH TLS refused". Otherwise the reply follows "AUTH TLS: " inside
    // the parentheses.
    return QStringLiteral("FTP server %1 does not offer TLS (%2); nothing was sent in clear. "
                          "Choose plain FTP only if the server is on a network you trust.")
        .arg(server, reply.isEmpty() ? QStringLiteral("AUTH TLS refused")
                                     : QStringLiteral("AUTH TLS: ") + reply);
}

QString tlsFailed(const QString& server, const QString& step, const QString& detail)
{
    // `detail` has no full stop of its own, because the text adds one before its advice.
    return QStringLiteral("TLS with FTP server %1 failed %2: %3. Check that the protocol and "
                          "port in the FTP settings are the server's.")
        .arg(server, step, detail);
}

QString activeModeFailed(const QString& server, const QString& remoteName, const QString& why)
{
    return QStringLiteral("FTP server %1 could not open the data connection for \"%2\" (active "
                          "mode): %3")
        .arg(server, remoteName, why);
}

QString noDataConnection(const QString& server, const QString& remoteName, const QString& secs)
{
    // This reuses activeModeFailed with the wait as its reason, for example "no connection within
    // 60 s.".
    return activeModeFailed(server, remoteName,
                            QStringLiteral("no connection within %1 s.").arg(secs));
}

QString ftpError(const QString& server, const QString& step, const QString& why)
{
    // `step` follows the server directly: "FTP error with server host while storing \"a\": why".
    return QStringLiteral("FTP error with server %1 %2: %3").arg(server, step, why);
}

QString certificateChanged(const QString& server, const QString& fingerprint, const QString& reason,
                           const QString& trusted)
{
    // `trusted` is the fingerprint trusted before; it is shown beside the one presented now.
    return QStringLiteral("WARNING: the certificate of FTP server %1 has changed: it presents %2 "
                          "(%3), but %4 was trusted for it. Someone may be intercepting the "
                          "connection; nothing was sent. It is refused until the server's "
                          "administrator confirms the new certificate.")
        .arg(server, fingerprint, reason, trusted);
}

QString certificateNotTrusted(const QString& server, const QString& reason,
                              const QString& fingerprint, const QString& subject,
                              const QString& issuer)
{
    // The slots are filled in the order server, reason, fingerprint, subject, issuer. This differs
    // from certificateChanged, whose reason comes after the fingerprint.
    return QStringLiteral("The certificate of FTP server %1 is not trusted (%2): %3, issued to "
                          "\"%4\" by \"%5\". Nothing was sent. Trust it only if you know it is "
                          "the server's.")
        .arg(server, reason, fingerprint, subject, issuer);
}

QString notSsh(const QString& server, const QString& said)
{
    return QStringLiteral("Server %1 does not speak SSH on that port (it said \"%2\"): is it an "
                          "FTP server? Check the protocol and the port in the FTP settings.")
        .arg(server, said);
}

QString sshFailed(const QString& server, const QString& why)
{
    return QStringLiteral("SSH connection to %1 failed: %2").arg(server, why);
}

QString noHostKey(const QString& server)
{
    return QStringLiteral("SFTP server %1 presented no host key.").arg(server);
}

// keyRevokedReason, keyDiffersReason and notInKnownHostsReason are lower-case reason fragments,
// unlike the WARNING sentences beside them.
QString keyRevokedReason(const QString& where)
{
    return QStringLiteral("the key is marked revoked in %1").arg(where);
}

QString keyRevoked(const QString& server, const QString& type, const QString& fingerprint,
                   const QString& where)
{
    return QStringLiteral("WARNING: SFTP server %1 presents %2 key %3, which %4 marks as revoked. "
                          "It is never accepted; nothing was sent to the server.")
        .arg(server, type, fingerprint, where);
}

QString keyDiffersReason(const QString& where)
{
    return QStringLiteral("the key differs from the one listed in %1").arg(where);
}

QString hostKeyChanged(const QString& server, const QString& type, const QString& fingerprint,
                       const QString& where, const QString& listed)
{
    // `where` is %4 and appears twice, because arg() replaces every occurrence of a marker. This
    // names the file to edit again in the advice.
    return QStringLiteral("WARNING: the host key of SFTP server %1 has changed. It now presents "
                          "%2 key %3, but %4 lists %5. Someone may be intercepting the "
                          "connection, or the server's key was replaced. Nothing was sent to "
                          "the server. If its administrator confirms the new key, remove the "
                          "old entry (%4) and connect again.")
        .arg(server, type, fingerprint, where, listed);
}

QString notInKnownHostsReason()
{
    return QStringLiteral("not in known_hosts");
}

QString hostKeyUnknown(const QString& server, const QString& type, const QString& fingerprint,
                       const QString& files)
{
    // `files` is a single text listing the files that were checked.
    return QStringLiteral("The host key of SFTP server %1 is not known: %2 key %3 is in none of "
                          "the known hosts files (%4). Nothing was sent to the server. Trust the "
                          "key only if the server's administrator confirms this fingerprint.")
        .arg(server, type, fingerprint, files);
}

QString loginFailed(const QString& server, const QString& why)
{
    return QStringLiteral("Login to %1 failed: %2").arg(server, why);
}

QString loginRefusedOffers(const QString& server, const QString& failures, const QString& offered)
{
    // An empty list of offered methods reads as "nothing", for example "Login to host refused:
    // password: not accepted for user \"u\" (the server offers: nothing).".
    return loginRefused(
        server, QStringLiteral("%1 (the server offers: %2).")
                    .arg(failures, offered.isEmpty() ? QStringLiteral("nothing") : offered));
}

QString noKeyLogins()
{
    return QStringLiteral("the server does not accept key logins");
}

// This failure and those after it start with the method they belong to: "key file ...",
// "ssh-agent: " or "password: ". `exists` tells a missing file from one that is there but cannot
// be read.
QString keyFileUnreadable(const QString& keyFile, bool exists)
{
    return QStringLiteral("key file \"%1\": cannot be read (%2)")
        .arg(keyFile, exists ? QStringLiteral("no permission") : QStringLiteral("no such file"));
}

QString keyFileBad(const QString& keyFile, bool withPassphrase)
{
    // With a passphrase, the likely cause is a wrong one; without one, a key that needs it.
    return QStringLiteral("key file \"%1\": %2")
        .arg(keyFile, withPassphrase
                          ? QStringLiteral("wrong passphrase, or not an OpenSSH private key")
                          : QStringLiteral("not an OpenSSH private key, or it needs a passphrase"));
}

QString keyNotAccepted(const QString& keyFile)
{
    return QStringLiteral("key file \"%1\": the server did not accept the key").arg(keyFile);
}

QString agentUnreachable()
{
    return QStringLiteral("ssh-agent: cannot reach it");
}

QString agentCannotList()
{
    return QStringLiteral("ssh-agent: cannot list its keys");
}

QString agentEmpty()
{
    return QStringLiteral("ssh-agent: it holds no keys");
}

QString agentKeysRefused(int tried)
{
    // `tried` is the number of the agent's keys that were offered.
    return QStringLiteral("ssh-agent: none of its %1 keys was accepted").arg(tried);
}

QString passwordExpired()
{
    return QStringLiteral("password: it has expired");
}

QString passwordRefused(const QString& user)
{
    return QStringLiteral("password: not accepted for user \"%1\"").arg(user);
}

QString noPasswordLogins()
{
    return QStringLiteral("password: the server does not accept password logins");
}

QString noSftpService(const QString& server, const QString& why)
{
    return QStringLiteral("SFTP server %1 refused the file transfer service: %2").arg(server, why);
}

QString notConnected(const QString& server)
{
    return QStringLiteral("Not connected to SFTP server %1 (the connection was lost or never "
                          "made).")
        .arg(server);
}

QString noSuchFolder(const QString& dir, const QString& server)
{
    return folderFailed(dir, server, QStringLiteral("no such folder."));
}

QString notAFolder(const QString& dir, const QString& server)
{
    return folderFailed(dir, server, QStringLiteral("it is not a folder."));
}

QString sizeFailed(const QString& server, const QString& remoteName, const QString& why)
{
    return QStringLiteral("Cannot ask SFTP server %1 for the size of \"%2\": %3")
        .arg(server, remoteName, why);
}

QString sftpStatus(unsigned long status)
{
    // Known libssh2 SFTP status codes map to short reasons, and no-such-file and no-such-path read
    // the same.
    switch (status) {
    case LIBSSH2_FX_NO_SUCH_FILE:
    case LIBSSH2_FX_NO_SUCH_PATH:
        return QStringLiteral("no such file or folder");
    case LIBSSH2_FX_PERMISSION_DENIED:
        return QStringLiteral("permission denied");
    case LIBSSH2_FX_FAILURE:
        return QStringLiteral("the server reports a failure");
    case LIBSSH2_FX_OP_UNSUPPORTED:
        return QStringLiteral("the server does not support this operation");
    case LIBSSH2_FX_FILE_ALREADY_EXISTS:
        return QStringLiteral("the file already exists");
    case LIBSSH2_FX_WRITE_PROTECT:
        return QStringLiteral("the medium is write-protected");
    case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM:
        return QStringLiteral("no space left on the server");
    case LIBSSH2_FX_QUOTA_EXCEEDED:
        return QStringLiteral("quota exceeded");
    case LIBSSH2_FX_NOT_A_DIRECTORY:
        return QStringLiteral("not a folder");
    case LIBSSH2_FX_INVALID_FILENAME:
        return QStringLiteral("invalid file name");
    case LIBSSH2_FX_LOCK_CONFLICT:
        return QStringLiteral("the file is locked");
    default:
        // Any other code is shown by its number.
        return QStringLiteral("SFTP status %1").arg(status);
    }
}

} // namespace FtpText
