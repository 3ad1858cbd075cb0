#pragma once

#include "platform/error/UserError.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <memory>

class SftpSession;

// The FTP client the upload module drives: one server, one login, one working folder and a
// store of a local file in image (binary) type. Built on libcurl's multi interface so that
// every wait (connect, login, replies, data) runs in small slices on the calling thread; the
// idle handler is called between slices, which is where the program keeps its window alive.
//
// Every failure is thrown as UserError whose text names the server, folder or file and,
// where there was one, the server's reply. Nothing is ever retried. All notifications are
// raised on the calling thread, from inside the operation that causes them.
//
// Fields that contain control characters (CR, LF, ...) are refused before anything is sent:
// on the control connection they would start new commands.
// A store that broke off on the way (connection lost, stalled, the server's session
// ended): what reached the server may be continued on a new connection.
class FtpTransferBroken : public UserError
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
    QString server;             // "host:port" as connected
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
    void setProtocol(FtpProtocol protocol) { m_protocol = protocol; }
    FtpProtocol protocol() const { return m_protocol; }
    // 21, 21, 990, 22.
    static int defaultPort(FtpProtocol protocol);

    // "host" or "host:port"; the protocol's default port when none is given.
    void setHost(const QString& host);
    void setUsername(const QString& user);
    void setPassword(const QString& password);
    QString host() const { return m_host; }

    // Active mode (the server connects back to us, PORT) is the default; passive for
    // networks that block incoming connections: EPSV, then PASV when the server does not
    // know EPSV.
    // Over TLS (explicit or implicit) the data connection is always passive, whatever is
    // set here: Debian 12's libcurl (7.88) does not start TLS on a data connection the
    // server opened to us, and sends the data in clear after PROT P, which a careful server
    // refuses. Passive mode over TLS works, and resumes the control connection's TLS
    // session as servers that require it (vsftpd's require_ssl_reuse) expect.
    void setActiveMode(bool active) { m_active = active; }
    bool activeMode() const { return m_active; }
    // Whether stores really use active mode (plain FTP only, see above).
    bool usesActiveMode() const { return m_active && m_protocol == FtpProtocol::Ftp; }

    // Trust beyond the system's (TLS: the CA store, host name included; SFTP: the known_hosts
    // files). Fingerprints ("SHA256:<base64>") the user chose to trust for this server: a
    // presented identity with one of them is accepted. For TLS these are the pins kept in the
    // settings plus one trusted for this connection only.
    // TLS: a certificate the CA store does not vouch for and that is none of these is
    // Unknown when the list is empty, and Changed when it is not (the user trusted another
    // certificate for this server), with the first of them as trustedFingerprint. So the
    // list holds this server's fingerprints only.
    void setTrustedFingerprints(const QStringList& fingerprints) { m_trusted = fingerprints; }
    QStringList trustedFingerprints() const { return m_trusted; }
    // SFTP: the known_hosts files checked for the server's key, in order (the user's
    // ~/.ssh/known_hosts and the program's own file; those two when none are set, see
    // KnownHosts::defaultFiles). A key listed for the host under another value of its type
    // in any of them is Changed. KnownHosts::add puts a key the user trusts always there.
    void setKnownHostsFiles(const QStringList& files) { m_knownHostsFiles = files; }
    QStringList knownHostsFiles() const { return m_knownHostsFiles; }

    // SFTP login: a private key file (OpenSSH format) with an optional passphrase; with no
    // key file, a running ssh-agent is tried, then the password.
    void setPrivateKeyFile(const QString& path) { m_keyFile = path; }
    void setKeyPassphrase(const QString& passphrase) { m_keyPassphrase = passphrase; }
    QString privateKeyFile() const { return m_keyFile; }

    // Limits that keep an upload from ever hanging. Defaults: 30 s to connect and log in,
    // 60 s for any reply, 60 s without a byte moving during the transfer.
    void setConnectTimeout(int ms) { m_connectTimeoutMs = ms; }
    void setReplyTimeout(int ms) { m_replyTimeoutMs = ms; }
    void setStallTimeout(int ms) { m_stallTimeoutMs = ms; }
    int connectTimeout() const { return m_connectTimeoutMs; }
    int replyTimeout() const { return m_replyTimeoutMs; }
    int stallTimeout() const { return m_stallTimeoutMs; }
    // How often the idle handler runs while waiting, and the least time between two
    // progress notifications (the final count is always reported).
    void setIdleInterval(int ms) { m_idleIntervalMs = ms; }
    void setProgressInterval(int ms) { m_progressIntervalMs = ms; }

    void setWorkBeginHandler(CountHandler h) { m_onWorkBegin = std::move(h); }
    void setWorkHandler(CountHandler h) { m_onWork = std::move(h); }
    void setWorkEndHandler(Handler h) { m_onWorkEnd = std::move(h); }
    void setDisconnectedHandler(Handler h) { m_onDisconnected = std::move(h); }
    void setIdleHandler(Handler h) { m_onIdle = std::move(h); }

    // Opens the control connection and logs in.
    void connectAndLogin();
    // Makes `dir` the working folder for later stores, checked on the server at once
    // (CWD, sent as given). An empty folder means the login folder: no CWD is sent.
    void changeDir(const QString& dir);
    // Stores the local file under `remoteName` in the working folder (TYPE I, STOR).
    // Raises work begin when the server accepts the store, work with the bytes that reached
    // the server so far, and work end when the transfer is over, successful or not.
    // With `from` > 0 the file's bytes from there on are appended to the remote file (APPE),
    // to continue a store that broke off; the counts still run over the whole file.
    // A store that broke off on the way throws FtpTransferBroken.
    void put(const QString& localPath, const QString& remoteName, qint64 from = 0);
    // The size of `remoteName` in the working folder (SIZE): NoSuchFile when the server has
    // no such file, UnknownSize when it does not tell sizes.
    static constexpr qint64 NoSuchFile = -2;
    static constexpr qint64 UnknownSize = -1;
    qint64 size(const QString& remoteName);
    // Renames `from` to `to` in the working folder (RNFR, RNTO).
    void rename(const QString& from, const QString& to);
    // Sends QUIT and closes the connection; raises disconnected when a connection had been
    // opened since the last disconnect. Never throws.
    void disconnect();
    bool isConnected() const { return m_opened; }

    // Throws UserError when `value` holds a control character. `what` names the field in
    // the message ("FTP user name", ...). The value itself is not shown: it may be a secret.
    static void checkField(const QString& what, const QString& value);
    // Throws UserError when `server` ("host" or "host:port") is empty, holds a control
    // character or is not a host name or address with an optional port. Lets the caller find
    // a server that can never work before it does any work for the upload.
    static void checkServer(const QString& server);

private:
    friend class SftpSession;
    SftpSession& sftp();

    static void parseServer(const QString& server, QString& name, int& port, int defaultPort = 21);
    bool usesTls() const;
    struct Impl;
    struct Transfer;

    void prepare();
    void prepareTls();
    [[noreturn]] void throwNotTrusted();
    int perform(const QString& url, Transfer* transfer);
    void run(const QString& url, Transfer* transfer, const QString& step);
    int request(const QString& url, Transfer* transfer);
    void deliver(Transfer* transfer);
    bool checkLimits(Transfer* transfer);
    QString reachedText(const Transfer* transfer) const;
    QString replyFailure(const Transfer* transfer, const QString& reply) const;
    QString lostWhileStoring(const Transfer* transfer, const QString& why) const;
    void idle();
    [[noreturn]] void throwFailure(int code, const QString& step, Transfer* transfer);
    QString baseUrl() const;
    QString folderUrl() const;
    QString serverName() const;

    std::unique_ptr<Impl> d;
    std::unique_ptr<SftpSession> m_sftp; // the SFTP side, made on first use
    FtpProtocol m_protocol = FtpProtocol::Ftp;
    QStringList m_trusted;
    QStringList m_knownHostsFiles;
    QString m_keyFile;
    QString m_keyPassphrase;
    QString m_host;
    QString m_hostName;
    int m_port = 21;
    QString m_user;
    QString m_password;
    QString m_dir;
    bool m_active = true;
    bool m_opened = false;
    bool m_busy = false;
    int m_connectTimeoutMs = 30000;
    int m_replyTimeoutMs = 60000;
    int m_stallTimeoutMs = 60000;
    int m_idleIntervalMs = 50;
    int m_progressIntervalMs = 50;
    CountHandler m_onWorkBegin;
    CountHandler m_onWork;
    Handler m_onWorkEnd;
    Handler m_onDisconnected;
    Handler m_onIdle;
};
