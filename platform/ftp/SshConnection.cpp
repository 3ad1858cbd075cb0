#include "platform/ftp/SshConnection.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using WorkerWait::Clock;

void SshConnection::close()
{
    for (LIBSSH2_SFTP* spare : spareSftp)
        libssh2_sftp_shutdown(spare);
    spareSftp.clear();
    if (sftp != nullptr) {
        // Frees without a round trip when the socket is shut down already.
        libssh2_sftp_shutdown(sftp);
        sftp = nullptr;
    }
    if (session != nullptr) {
        libssh2_session_free(session);
        session = nullptr;
    }
    if (sock >= 0) {
        ::close(sock);
        sock = -1;
    }
    usable = false;
}

void SshConnection::kill()
{
    if (sock >= 0)
        ::shutdown(sock, SHUT_RDWR);
    usable = false;
}

QString SshConnection::lastError() const
{
    char* text = nullptr;
    int length = 0;
    if (session == nullptr)
        return {};
    libssh2_session_last_error(session, &text, &length, 0);
    return text != nullptr ? QString::fromUtf8(text, length) : QString();
}

bool SshConnection::startSession()
{
    session = libssh2_session_init_ex(nullptr, nullptr, nullptr, this);
    if (session == nullptr)
        return false;
    libssh2_session_set_blocking(session, 0);
    libssh2_session_callback_set(session, LIBSSH2_CALLBACK_SEND,
                                 reinterpret_cast<void*>(&SshConnection::onSend));
    firstBytes.clear();
    libssh2_session_callback_set(session, LIBSSH2_CALLBACK_RECV,
                                 reinterpret_cast<void*>(&SshConnection::onRecv));
    return true;
}

// A server with several keys then shows the one the user already trusts. Host certificates
// are left out: they are not checked here, so the plain key is what counts.
void SshConnection::preferKeyTypes(const QStringList& listed)
{
    const char** supported = nullptr;
    const int count = libssh2_session_supported_algs(session, LIBSSH2_METHOD_HOSTKEY, &supported);
    if (count <= 0 || supported == nullptr)
        return;
    QStringList all;
    for (int i = 0; i < count; ++i) {
        const QString name = QString::fromLatin1(supported[i]);
        if (!name.contains(u"-cert-"))
            all << name;
    }
    libssh2_free(session, supported);
    QStringList order;
    for (const QString& type : listed) {
        if (all.contains(type))
            order << type;
    }
    for (const QString& name : std::as_const(all)) {
        if (!order.contains(name))
            order << name;
    }
    if (!order.isEmpty())
        libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY,
                                    order.join(u',').toLatin1().constData());
}

void SshConnection::checkCancelled() const
{
    if (cancelled)
        throw WorkerWait::Cancelled{};
}

void SshConnection::wait(Clock::time_point deadline, const std::function<void()>& expired)
{
    for (;;) {
        checkCancelled();
        const auto now = Clock::now();
        if (now >= deadline)
            expired();
        const int directions = session != nullptr ? libssh2_session_block_directions(session) : 0;
        short events = 0;
        if (directions & LIBSSH2_SESSION_BLOCK_INBOUND)
            events |= POLLIN;
        if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND)
            events |= POLLOUT;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        if (events == 0) {
            // Waiting on something other than the server (the agent): try again soon.
            ::poll(nullptr, 0, int(qMin<qint64>(10, left + 1)));
            return;
        }
        pollfd p{sock, events, 0};
        if (::poll(&p, 1, int(qMin<qint64>(100, left + 1))) != 0)
            return;
    }
}

// Writes never raise SIGPIPE: a server that went away is an error to report, not a signal
// that ends the program.
ssize_t SshConnection::onSend(libssh2_socket_t fd, const void* buffer, size_t length, int flags,
                              void**)
{
    const ssize_t n = ::send(fd, buffer, length, flags | MSG_NOSIGNAL);
    return n < 0 ? -errno : n;
}

// Keeps the first bytes the server sent: when the handshake never completes, they tell a
// server that speaks something else (an FTP server on that port) from a silent one.
ssize_t SshConnection::onRecv(libssh2_socket_t fd, void* buffer, size_t length, int flags,
                              void** abstract)
{
    const ssize_t n = ::recv(fd, buffer, length, flags);
    if (n < 0)
        return -errno;
    auto* self = static_cast<SshConnection*>(*abstract);
    self->received += std::uint64_t(n);
    if (n > 0 && self->firstBytes.size() < 200)
        self->firstBytes.append(static_cast<const char*>(buffer),
                                qMin<qsizetype>(n, 200 - self->firstBytes.size()));
    return n;
}

// Keyboard-interactive login that only asks for the password (servers that use PAM).
void SshConnection::onKbdint(const char*, int, const char*, int, int count,
                             const LIBSSH2_USERAUTH_KBDINT_PROMPT*,
                             LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract)
{
    auto* self = static_cast<SshConnection*>(*abstract);
    const auto size = size_t(self->kbdintPassword.size());
    for (int i = 0; i < count; ++i) {
        responses[i].text = static_cast<char*>(std::malloc(size + 1));
        if (responses[i].text == nullptr) {
            responses[i].length = 0;
            continue;
        }
        std::memcpy(responses[i].text, self->kbdintPassword.constData(), size + 1);
        responses[i].length = unsigned(size);
    }
}

bool SshIsLost(int rc)
{
    switch (rc) {
    case LIBSSH2_ERROR_SOCKET_SEND:
    case LIBSSH2_ERROR_SOCKET_RECV:
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
    case LIBSSH2_ERROR_SOCKET_TIMEOUT:
    case LIBSSH2_ERROR_CHANNEL_CLOSED:
    case LIBSSH2_ERROR_CHANNEL_EOF_SENT:
    case LIBSSH2_ERROR_BAD_SOCKET:
    case LIBSSH2_ERROR_TIMEOUT:
        return true;
    default:
        return false;
    }
}
