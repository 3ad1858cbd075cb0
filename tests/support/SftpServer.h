#pragma once

#include "tests/support/ScriptServer.h"

#include <QString>

namespace TestSupport {

// A real SFTP server (python3-asyncssh, tests/support/sftpserver.py) on 127.0.0.1 and a free
// port, serving a fresh temporary folder as its "/" and every account's login folder.
// Started by the constructor, stopped (by its PID) by the destructor.
//
//     TestSupport::SftpServer server;                   // user "nebulift", password "secret"
//     QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
//     client.setHost(server.hostPort());
//     client.setKnownHostsFiles({server.knownHostsFile()});  // its key, already trusted
class SftpServer : public ScriptServer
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
        // "drop-once-after:N" | "stall-once-after:N" | "one-channel" (see sftpserver.py)
        QString fault;
        // The loopback address to listen on: "127.0.0.1" or "::1".
        QString host = QStringLiteral("127.0.0.1");
    };

    SftpServer();
    explicit SftpServer(const Options& options);

    QString url() const { return QStringLiteral("sftp://") + hostPort(); }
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

    // log() has one entry per event (see sftpserver.py).

    static QString scriptPath();
    // Empty when python3-asyncssh can be imported, else what is missing.
    static QString missing();

private:
    void start();

    Options m_options;
    QString m_hostKey;
};

} // namespace TestSupport
