#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace TestSupport {

// A real SFTP server (python3-asyncssh, tests/support/sftpserver.py) on 127.0.0.1 and a free
// port, serving a fresh temporary folder as its "/" and every account's login folder.
// Started by the constructor, stopped (by its PID) by the destructor.
//
//     TestSupport::SftpServer server;                   // user "nebulift", password "secret"
//     QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
//     client.setHost(server.hostPort());
//     client.setKnownHostsFiles({server.knownHostsFile()});  // its key, already trusted
class SftpServer
{
public:
    struct Options
    {
        QString user = QStringLiteral("nebulift");
        QString password = QStringLiteral("secret");
        QString readOnlyUser = QStringLiteral("reader");
        QString readOnlyPassword = QStringLiteral("readonly");
        // Public key lines accepted for `user` (authorized_keys format); none when empty.
        QString authorizedKeysFile;
        // The host key (OpenSSH private key file); a fresh ed25519 key when empty. Given
        // one, a second server presents the same key.
        QString hostKeyFile;
        // Also a second host key, of type ecdsa-sha2-nistp256 (extraHostKeyFile()).
        bool extraHostKey = false;
        // "" | "mute-after-login" | "mute-during-write:N" | "drop-after:N" |
        // "stall-once-after:N" (see sftpserver.py)
        QString fault;
    };

    SftpServer();
    explicit SftpServer(const Options& options);
    ~SftpServer();
    SftpServer(const SftpServer&) = delete;
    SftpServer& operator=(const SftpServer&) = delete;

    bool isRunning() const { return m_port != 0; }
    QString errorString() const { return m_error; }

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }
    QString hostPort() const { return host() + u':' + QString::number(m_port); }
    QString url() const { return QStringLiteral("sftp://") + hostPort(); }
    QString root() const { return m_root.path(); }
    QString user() const { return m_options.user; }
    QString password() const { return m_options.password; }
    QString readOnlyUser() const { return m_options.readOnlyUser; }
    QString readOnlyPassword() const { return m_options.readOnlyPassword; }

    QString hostKeyFile() const { return m_hostKey; }
    QString extraHostKeyFile() const { return m_work.filePath(QStringLiteral("host_key_ecdsa")); }
    // "ssh-ed25519 AAAA..." as the server's .pub file has it.
    QString hostKeyLine() const;
    // "SHA256:<base64>" as ssh-keygen -lf shows it.
    QString hostKeyFingerprint() const;
    // A known_hosts file (created on first call) that lists this server's key for
    // "[127.0.0.1]:port".
    QString knownHostsFile() const;

    // What the server saw so far, one entry per event (see sftpserver.py).
    QStringList log() const;
    void clearLog();

    static QString scriptPath();
    // The Debian interpreter, which has python3-asyncssh.
    static QString python();
    // Empty when python3-asyncssh can be imported, else what is missing.
    static QString missing();

private:
    void start();

    Options m_options;
    QTemporaryDir m_root;
    QTemporaryDir m_work;
    QString m_hostKey;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

} // namespace TestSupport
