#pragma once

#include "platform/ftp/WorkerWait.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <libssh2.h>
#include <libssh2_sftp.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

// One SSH connection on libssh2 in non-blocking mode: the socket, the session and its SFTP
// channel, and the waits that bound every call. Used on the worker thread, except kill()
// and `cancelled`, which the caller's thread uses to end a request at once.
struct SshConnection
{
    int sock = -1;
    LIBSSH2_SESSION* session = nullptr;
    LIBSSH2_SFTP* sftp = nullptr;
    // Further SFTP channels a store opened, kept for the connection's next store; freed with
    // the session.
    std::vector<LIBSSH2_SFTP*> spareSftp;
    std::atomic<bool> usable{false}; // logged in and nothing broke: may be ended politely
    bool opened = false;             // a connection was made since the last disconnect
    std::atomic<bool> cancelled{false};
    QByteArray kbdintPassword;
    QByteArray firstBytes; // what the server sent first (see onRecv)
    // Bytes received so far: a pass over several channels in which none arrived has read
    // everything there was, so that waiting for the socket cannot miss a channel's reply.
    std::uint64_t received = 0;
    // About one round trip, as the login measured it (0 before).
    qint64 roundTripMs = 0;

    SshConnection() = default;
    ~SshConnection() { close(); }
    SshConnection(const SshConnection&) = delete;
    SshConnection& operator=(const SshConnection&) = delete;

    // Frees the session and closes the socket, without a round trip once the socket is
    // shut down.
    void close();
    // Any thread: makes every wait of libssh2 on this connection end at once.
    void kill();
    // libssh2's text for its last error.
    QString lastError() const;
    // The server's status for the last SFTP request.
    unsigned long sftpStatus() const { return sftp != nullptr ? libssh2_sftp_last_error(sftp) : 0; }
    // A new session on the connected socket, with our socket callbacks; false when
    // libssh2 cannot make one.
    bool startSession();
    // Asks the server for a host key of one of these types first, as ssh does.
    void preferKeyTypes(const QStringList& listed);

    // Waits until libssh2 can go on, at most until `deadline`; `expired` throws the
    // message for the deadline.
    void wait(WorkerWait::Clock::time_point deadline, const std::function<void()>& expired);

    // Runs a libssh2 call until it is not "would block" any more.
    template <class F>
    int call(F f, WorkerWait::Clock::time_point deadline, const std::function<void()>& expired)
    {
        for (;;) {
            const int rc = int(f());
            if (rc != LIBSSH2_ERROR_EAGAIN)
                return rc;
            wait(deadline, expired);
        }
    }

    // The same for calls that return a pointer (NULL with "would block" as the reason).
    template <class F>
    auto callPtr(F f, WorkerWait::Clock::time_point deadline, const std::function<void()>& expired)
    {
        for (;;) {
            auto* p = f();
            if (p != nullptr || libssh2_session_last_errno(session) != LIBSSH2_ERROR_EAGAIN)
                return p;
            wait(deadline, expired);
        }
    }

    // Throws Cancelled when the caller gave up on the request.
    void checkCancelled() const;

    static ssize_t onSend(libssh2_socket_t fd, const void* buffer, size_t length, int flags,
                          void**);
    static ssize_t onRecv(libssh2_socket_t fd, void* buffer, size_t length, int flags,
                          void** abstract);
    static void onKbdint(const char*, int, const char*, int, int count,
                         const LIBSSH2_USERAUTH_KBDINT_PROMPT*,
                         LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract);
};

// libssh2 results that mean the connection itself is gone.
bool SshIsLost(int rc);
