#pragma once

#include "platform/ftp/FtpTransport.h"
#include "platform/ftp/FtpTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>

// The client the upload module drives: one server, one login, one working folder and a
// store of a local file in image (binary) type, over FTP, FTP over TLS or SFTP. Its
// settings choose a transport (CurlTransport or SshTransport), which it makes on first use.
//
// Each operation runs to its end on a worker thread of the transport; meanwhile the calling
// thread raises the notifications and calls the idle handler, every idle interval, which is
// where the program keeps its window alive. All notifications are raised on the calling
// thread, from inside the operation that causes them.
//
// Every failure is thrown as UserError whose text names the server, folder or file and,
// where there was one, the server's reply. Nothing is ever retried. cancel() stops a request
// from outside.
//
// Fields that contain control characters (CR, LF, ...) are refused before anything is sent:
// on the control connection they would start new commands.
class FtpClient
{
public:
    using CountHandler = std::function<void(qint64)>;
    using Handler = std::function<void()>;

    FtpClient();
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    // The protocol; plain FTP unless set. Set it before setHost's port default matters.
    void setProtocol(FtpProtocol protocol) { m_settings.protocol = protocol; }
    FtpProtocol protocol() const { return m_settings.protocol; }
    // 21, 21, 990, 22.
    static int defaultPort(FtpProtocol protocol) { return FtpDefaultPort(protocol); }

    // "host", "host:port", "[IPv6]" or "[IPv6]:port"; the protocol's default port when none
    // is given.
    void setHost(const QString& host) { m_settings.host = host; }
    void setUsername(const QString& user) { m_settings.user = user; }
    void setPassword(const QString& password) { m_settings.password = password; }
    QString host() const { return m_settings.host; }

    // Active mode (the server connects back to us, PORT) is the default; passive for
    // networks that block incoming connections: EPSV, then PASV when the server does not
    // know EPSV.
    // Over TLS (explicit or implicit) the data connection is always passive, whatever is
    // set here: Debian 12's libcurl (7.88) does not start TLS on a data connection the
    // server opened to us, and sends the data in clear after PROT P, which a careful server
    // refuses. Passive mode over TLS works, and resumes the control connection's TLS
    // session as servers that require it (vsftpd's require_ssl_reuse) expect.
    void setActiveMode(bool active) { m_settings.active = active; }
    // Whether stores really use active mode (plain FTP only, see above).
    bool usesActiveMode() const { return m_settings.usesActiveMode(); }

    // Trust beyond the system's (TLS: the CA store, host name included; SFTP: the known_hosts
    // files). Fingerprints ("SHA256:<base64>") the user chose to trust for this server: a
    // presented identity with one of them is accepted. For TLS these are the pins kept in the
    // settings plus one trusted for this connection only.
    // TLS: a certificate the CA store does not vouch for and that is none of these is
    // Unknown when the list is empty, and Changed when it is not (the user trusted another
    // certificate for this server), with the first of them as trustedFingerprint. So the
    // list holds this server's fingerprints only.
    void setTrustedFingerprints(const QStringList& fingerprints)
    {
        m_settings.trusted = fingerprints;
    }
    QStringList trustedFingerprints() const { return m_settings.trusted; }
    // SFTP: the known_hosts files checked for the server's key, in order (the user's
    // ~/.ssh/known_hosts and the program's own file; those two when none are set, see
    // KnownHosts::defaultFiles). A key listed for the host under another value of its type
    // in any of them is Changed. KnownHosts::add puts a key the user trusts always there.
    void setKnownHostsFiles(const QStringList& files) { m_settings.knownHostsFiles = files; }

    // SFTP login: a private key file (OpenSSH format) with an optional passphrase; with no
    // key file, a running ssh-agent is tried, then the password.
    void setPrivateKeyFile(const QString& path) { m_settings.keyFile = path; }
    void setKeyPassphrase(const QString& passphrase) { m_settings.keyPassphrase = passphrase; }

    // SFTP: how many channels of the connection a store writes through at once, each its own
    // chunks of the file, so that a link with a long round trip carries more than one
    // channel's window at a time. 0 (the default) is automatic: one, and another while each
    // added one still raises the rate noticeably (up to 8); 1..16 at most that many. A server
    // that refuses another channel is written through the ones it allows.
    void setStreams(int streams) { m_settings.streams = qBound(0, streams, 16); }
    int streams() const { return m_settings.streams; }

    // Limits that keep an upload from ever hanging. Defaults: 30 s to connect and log in,
    // 60 s for any reply, 60 s without a byte moving during the transfer.
    void setConnectTimeout(int ms) { m_settings.connectTimeoutMs = ms; }
    void setReplyTimeout(int ms) { m_settings.replyTimeoutMs = ms; }
    int replyTimeout() const { return m_settings.replyTimeoutMs; }
    void setStallTimeout(int ms) { m_settings.stallTimeoutMs = ms; }
    int stallTimeout() const { return m_settings.stallTimeoutMs; }
    // How often the idle handler runs while waiting, and the least time between two
    // progress notifications (the final count is always reported). A count that moved is
    // reported within a tenth of the stall limit all the same, so that a slow store never
    // looks stalled to the caller.
    void setIdleInterval(int ms) { m_settings.idleIntervalMs = ms; }
    void setProgressInterval(int ms) { m_settings.progressIntervalMs = ms; }

    void setWorkBeginHandler(CountHandler h) { m_handlers.workBegin = std::move(h); }
    void setWorkHandler(CountHandler h) { m_handlers.work = std::move(h); }
    void setWorkEndHandler(Handler h) { m_handlers.workEnd = std::move(h); }
    void setDisconnectedHandler(Handler h) { m_handlers.disconnected = std::move(h); }
    void setIdleHandler(Handler h) { m_idle = std::move(h); }

    // Opens the connection and logs in.
    void connectAndLogin();
    // Makes `dir` the working folder for later stores, checked on the server at once
    // (CWD, sent as given). An empty folder means the login folder: no CWD is sent.
    void changeDir(const QString& dir);
    // Stores the local file under `remoteName` in the working folder (FTP: TYPE I, STOR).
    // Raises work begin when the server accepts the store, work with the bytes that reached
    // the server so far, and work end when the transfer is over, successful or not.
    // With `from` > 0 the file's bytes from there on are written from that byte of the remote
    // file on (FTP: APPE), to continue a store that broke off; the counts still run over the
    // whole file.
    // A store that broke off on the way throws FtpTransferBroken.
    void put(const QString& localPath, const QString& remoteName, qint64 from = 0);
    // How far into the local file the last put handed bytes to the connection, counted from
    // the file's start, whether it succeeded or broke off: the most of it the server can
    // have received. (The counts of the work notification are what it confirmed.) An SFTP
    // store that wrote through several channels, each its own ranges of the file, may leave
    // ranges beyond a hole after a break, and the server's size says nothing about the bytes
    // below it: there it is the bytes the server confirmed in order, the most a continued
    // store may start from.
    qint64 lastStoreHanded() const { return m_transport ? m_transport->lastStoreHanded() : 0; }
    // The size of `remoteName` in the working folder (SIZE): NoSuchFile when the server has
    // no such file, UnknownSize when it does not tell sizes.
    static constexpr qint64 NoSuchFile = FtpRemoteSize::NoSuchFile;
    static constexpr qint64 UnknownSize = FtpRemoteSize::UnknownSize;
    qint64 size(const QString& remoteName);
    // The bytes of `remoteName` in the working folder from byte `from` on: `length` of them
    // (fewer when the file ends before), or all up to its end when `length` is negative
    // (FTP: REST and RETR over a data connection in the chosen mode; SFTP: a read). FTP has
    // no way to end a download early but to end the connection: a read that stops before
    // the end of the file costs the next request a new login. Throws FtpReadRefused when
    // the server refuses to hand the file out.
    QByteArray read(const QString& remoteName, qint64 from, qint64 length = -1);
    // The names in the working folder, over a data connection in the chosen mode (FTP:
    // NLST; SFTP: the folder's entries): proof that data connections work.
    QStringList list();
    // How far below its end a file whose store broke off may hold ranges never written
    // (zeros): SFTP's channels write side by side, FTP's one data connection in order (0).
    qint64 unorderedTail() const;
    // Renames `from` to `to` in the working folder (RNFR, RNTO). FTP servers replace a file
    // under `to`, so a caller that must not replace one asks first (size()); over SFTP the
    // rename never replaces one and throws FtpNameTaken when `to` is taken.
    void rename(const QString& from, const QString& to);
    // Removes `remoteName` from the working folder (DELE; SFTP: unlink). A name the server
    // does not have is no failure: false then. Any other refusal throws.
    bool remove(const QString& remoteName);

    // The strongest check the server can make of a file it holds (FTP: read from FEAT once
    // per connection; HASH before the X-commands for one algorithm); None when it offers
    // none, and always over SFTP, where only the size can be had.
    FtpChecksum bestChecksum();
    // Whether bestChecksum() can cover part of a file (HASH with RANG).
    bool checksumTakesRanges();
    // The server's digest of `remoteName` in the working folder as raw bytes (a CRC-32 as
    // four bytes, most significant first): of the whole file, or of [from, to) where the
    // check takes ranges (to < 0: to the end). Throws UserError quoting the server's reply
    // when it refuses or answers with no digest, and when the check is not offered.
    QByteArray checksum(const QString& remoteName, FtpChecksum kind, qint64 from = 0,
                        qint64 to = -1);
    // Ends the connection, politely (QUIT, or SSH's goodbye) while it still works, and
    // closes it; raises disconnected when a connection had been opened since the last
    // disconnect. Never throws.
    void disconnect();
    // The same, once the work is done and checked: FTP's QUIT goes out and its reply is not
    // waited for, a round trip that tells nothing more.
    void leave();

    // Stops the request that runs now, and refuses every later one but disconnect(), with
    // FtpStopped. Safe from any thread; the caller's thread ends the request at its next idle
    // turn (the idle interval), ends the worker through the connection's cancel and throws
    // there. A store stopped this way leaves what reached the server under the remote name.
    void cancel() { m_cancelled = true; }
    bool isCancelled() const { return m_cancelled; }

    // Throws UserError when `value` holds a control character. `what` names the field in
    // the message ("FTP user name", ...). The value itself is not shown: it may be a secret.
    static void checkField(const QString& what, const QString& value);
    // Throws UserError when `server` is empty, holds a control character or is not a host
    // name or address with an optional port (see ServerAddress). Lets the caller find a
    // server that can never work before it does any work for the upload.
    static void checkServer(const QString& server);

private:
    FtpTransport& transport();
    bool isConnected() const;
    void idle();
    void throwIfCancelled() const;
    void end(bool done);

    FtpSettings m_settings;
    FtpHandlers m_handlers;
    Handler m_idle; // the caller's; m_handlers.idle runs it and then looks for a cancel
    std::atomic<bool> m_cancelled{false};
    std::unique_ptr<FtpTransport> m_transport;
    bool m_sftpTransport = false; // which kind m_transport is
};
