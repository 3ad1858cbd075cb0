#pragma once

#include <QString>
#include <QtGlobal>

// Every text the FTP layer shows the user, written once. Tests and the upload module read
// these texts, so a change here is a change of what the user sees.
//
// `kind` is "FTP" or "SFTP" (how a server is named: "FTP server 127.0.0.1:21"); `server`
// the server as the settings give it; `step` says where a request stood ("while storing
// \"A.zip\"", from the step functions below); `secs` a limit in whole seconds.
namespace FtpText {

// The protocols, as the messages name a server of theirs (the `kind` above).
QString ftpKind();
QString sftpKind();

// Steps of a request, as the messages name them.
QString loggingIn();
QString changingTo(const QString& dir);
QString storing(const QString& remoteName);
QString askingSizeOf(const QString& remoteName);
QString renaming(const QString& from, const QString& to);

// The fields and the server address.
QString userField();
QString passwordField();
QString serverField();
QString remoteFolderField();
QString remoteFileField();
QString controlCharacter(const QString& what);
QString noServer();
QString badPort(const QString& server);
QString badServerName(const QString& server);

// Any request.
QString busy();
// The user stopped the request (FtpClient::cancel).
QString stopped(const QString& server);
QString notStarted(const QString& kind);
QString notFound(const QString& kind, const QString& server);
QString connectionRefused(const QString& kind, const QString& server);
QString cannotConnect(const QString& kind, const QString& server, const QString& why);
QString noAnswer(const QString& kind, const QString& server, const QString& secs);
QString stoppedAnswering(const QString& kind, const QString& server, const QString& step,
                         const QString& secs);
QString lost(const QString& kind, const QString& server, const QString& step, const QString& why);
QString loginRefused(const QString& server, const QString& why);
QString folderFailed(const QString& dir, const QString& server, const QString& why);

// Stores.
QString noRemoteName(const QString& localPath);
QString cannotRead(const QString& localPath, const QString& why);
QString becameShorter(const QString& localPath, qint64 read, qint64 total);
QString cannotContinue(const QString& remoteName, qint64 from, const QString& localPath,
                       qint64 total);
QString reached(qint64 acked, qint64 total);
QString lostWhileStoring(const QString& kind, const QString& server, const QString& remoteName,
                         const QString& reached, const QString& why);
QString storeFailed(const QString& remoteName, const QString& server, const QString& reached,
                    const QString& why);
QString storeRefused(const QString& remoteName, const QString& server, const QString& why);
QString stalled(const QString& remoteName, const QString& server, const QString& secs,
                const QString& reached);
QString notConfirmed(const QString& kind, const QString& server, const QString& remoteName,
                     const QString& secs);
QString renameRefused(const QString& from, const QString& to, const QString& server,
                      const QString& why);

// FTP and FTPS only.
QString closedByServer();
QString noTls(const QString& server, const QString& reply);
QString tlsFailed(const QString& server, const QString& step, const QString& detail);
QString activeModeFailed(const QString& server, const QString& remoteName, const QString& why);
QString noDataConnection(const QString& server, const QString& remoteName, const QString& secs);
QString ftpError(const QString& server, const QString& step, const QString& why);
QString certificateChanged(const QString& server, const QString& fingerprint, const QString& reason,
                           const QString& trusted);
QString certificateNotTrusted(const QString& server, const QString& reason,
                              const QString& fingerprint, const QString& subject,
                              const QString& issuer);

// SFTP only.
QString notSsh(const QString& server, const QString& said);
QString sshFailed(const QString& server, const QString& why);
QString noHostKey(const QString& server);
QString keyRevokedReason(const QString& where);
QString keyRevoked(const QString& server, const QString& type, const QString& fingerprint,
                   const QString& where);
QString keyDiffersReason(const QString& where);
QString hostKeyChanged(const QString& server, const QString& type, const QString& fingerprint,
                       const QString& where, const QString& listed);
QString notInKnownHostsReason();
QString hostKeyUnknown(const QString& server, const QString& type, const QString& fingerprint,
                       const QString& files);
QString loginFailed(const QString& server, const QString& why);
QString loginRefusedOffers(const QString& server, const QString& failures, const QString& offered);
QString noKeyLogins();
QString keyFileUnreadable(const QString& keyFile, bool exists);
QString keyFileBad(const QString& keyFile, bool withPassphrase);
QString keyNotAccepted(const QString& keyFile);
QString agentUnreachable();
QString agentCannotList();
QString agentEmpty();
QString agentKeysRefused(int tried);
QString passwordExpired();
QString passwordRefused(const QString& user);
QString noPasswordLogins();
QString noSftpService(const QString& server, const QString& why);
QString notConnected(const QString& server);
QString noSuchFolder(const QString& dir, const QString& server);
QString notAFolder(const QString& dir, const QString& server);
QString sizeFailed(const QString& server, const QString& remoteName, const QString& why);
QString sftpStatus(unsigned long status);

} // namespace FtpText
