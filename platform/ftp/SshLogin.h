#pragma once

#include "platform/ftp/FtpTransport.h"
#include "platform/ftp/ServerAddress.h"
#include "platform/ftp/SshConnection.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Opening an SFTP session, step by step: connect, the SSH handshake, the host key against
// the known_hosts files and the trusted fingerprints (before anything of ours is sent), the
// login methods (the key file if one is set; else a running ssh-agent, then the password,
// by keyboard-interactive where the server asks that way), and the SFTP service.
//
// Made on the caller's thread, which checks the settings; run() on the worker thread.
class SshLogin
{
public:
    SshLogin(SshConnection& connection, const FtpSettings& settings);

    void run();

private:
    void connectSocket();
    int connectTo(const struct addrinfo* address, WorkerWait::Clock::time_point deadline);
    void handshake();
    void checkHostKey();
    QStringList offeredMethods();
    void logIn();
    bool withKeyFile(const QStringList& offered, QStringList& failures);
    bool keyFileReadable() const;
    // libssh2's result for the key file's login.
    int tryKeyFile();
    bool withAgent(const QStringList& offered, QStringList& failures);
    bool withPassword(const QStringList& offered, QStringList& failures);
    bool withKeyboard(QStringList& failures);
    void startSftp();
    // Something answered, but not with SSH's greeting: says what it said.
    void throwIfNotSsh() const;
    // The server sent SSH's greeting ("SSH-2.0-...").
    bool greetedAsSsh() const;
    // The handshake's deadline: `limit`, or soon after a first line that is not SSH's.
    WorkerWait::Clock::time_point handshakeDeadline(WorkerWait::Clock::time_point limit);
    [[noreturn]] void throwLoginExpired() const;
    [[noreturn]] void throwLost() const;

    SshConnection& st;
    const FtpSettings& m_settings;
    ServerAddress m_address;
    QString m_shown;
    QByteArray m_user;
    QByteArray m_password;
    QByteArray m_passphrase;
    QStringList m_knownHosts;
    int m_loginMs = 0;
    // When a first line that is not SSH's greeting was seen.
    std::optional<WorkerWait::Clock::time_point> m_foreignLineAt;
    std::optional<int> m_keyFileResult;
};
