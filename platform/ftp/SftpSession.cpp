/*
 * Runs an SFTP session over libssh2 in non-blocking mode, with each request executed by run on a
 * new worker thread while the caller's thread raises progress and idle notifications. State owns
 * the socket, the SSH session and the SFTP channel; its call and callPtr repeat a libssh2 call
 * through wait until it stops saying "would block", or until a deadline or a cancel ends it.
 * connectAndLogin connects, checks the host key against the known_hosts files and the trusted
 * fingerprints, logs in and opens SFTP, and only after that does requireSession let changeDir,
 * put, size and rename through. A timeout or a lost connection shuts the socket down, which leaves
 * the session unusable until disconnect and a new login.
 */
#include "platform/ftp/SftpSession.h"

#include "platform/error/UserError.h"
#include "platform/ftp/FtpClient.h"
#include "platform/ftp/KnownHosts.h"
#include "platform/ftp/WorkerWait.h"

#include <QFile>
#include <QFileInfo>

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using WorkerWait::Clock;
using WorkerWait::msSince;
using WorkerWait::seconds;

// A deadline ms milliseconds from now; each libssh2 step below gets its own, so one slow step does
// not use up the time of the next.
Clock::time_point after(int ms)
{
    return Clock::now() + std::chrono::milliseconds(ms);
}

// libssh2_init runs once per process, however many sessions and threads connect.
void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { libssh2_init(0); });
}

// Thrown on libssh2's thread when the caller gave up on the operation (a handler threw):
// the caller rethrows its own exception, this one is dropped.
struct Cancelled
{
};

// Keys are sent pipelined: this much of the file may be on its way, unacknowledged, at once.
constexpr qint64 WriteWindow = 4 * 1024 * 1024;

// Turns an SFTP status code from the server into words for messages; codes not listed here show as
// their number.
QString statusText(unsigned long status)
{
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
        return QStringLiteral("SFTP status %1").arg(status);
    }
}

// libssh2 results that mean the connection itself is gone.
bool isLost(int rc)
{
    // These results end a login attempt with a "lost" message; any other failure is recorded as a
    // refused method, and the next method is tried.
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

// Asks the server for a host key of a type the known_hosts files list for it first, as ssh
// does: a server with several keys then shows the one the user already trusts. Host
// certificates are left out: they are not checked here, so the plain key is what counts.
void preferKnownKeyTypes(LIBSSH2_SESSION* session, const QStringList& listed)
{
    // libssh2 hands back an array it allocated, which is released with libssh2_free once the names
    // are copied.
    const char** supported = nullptr;
    const int count = libssh2_session_supported_algs(session, LIBSSH2_METHOD_HOSTKEY, &supported);
    if (count <= 0 || supported == nullptr)
        return;
    QStringList all;
    for (int i = 0; i < count; ++i) {
        const QString name = QString::fromLatin1(supported[i]);
        // Certificate algorithms are dropped from the list offered to the server, not just moved
        // to its end.
        if (!name.contains(u"-cert-"))
            all << name;
    }
    libssh2_free(session, supported);
    // Listed types come first in known_hosts order, then every remaining supported one: supported
    // "ecdsa-sha2-nistp256, ssh-ed25519" with ssh-ed25519 listed gives
    // "ssh-ed25519,ecdsa-sha2-nistp256". A listed type libssh2 does not support is left out.
    QStringList order;
    for (const QString& type : listed) {
        if (all.contains(type))
            order << type;
    }
    for (const QString& name : std::as_const(all)) {
        if (!order.contains(name))
            order << name;
    }
    // With nothing left in the list, libssh2 keeps its own preference.
    if (!order.isEmpty())
        libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY,
                                    order.join(u',').toLatin1().constData());
}

} // namespace

// What a store shares between libssh2's thread (writes) and the caller's (notifications).
struct SftpSession::Progress
{
    // total is the whole local file, also for a continued store; acked starts at the byte where
    // the store continues.
    qint64 total = 0;
    std::atomic<bool> begun{false};
    std::atomic<qint64> acked{0}; // file bytes the server confirmed

    // The caller's thread only.
    bool beginSent = false;
    // -1 means nothing has been reported yet, so the first count after begin always goes out, even
    // when it is 0.
    qint64 reported = -1;
    Clock::time_point lastReport{};
};

// Everything libssh2 touches for this session. The worker thread uses it during run; the caller's
// thread only reaches it through kill and the cancelled flag while a request runs.
struct SftpSession::State
{
    FtpClient* owner = nullptr;
    int sock = -1;
    LIBSSH2_SESSION* session = nullptr;
    LIBSSH2_SFTP* sftp = nullptr;
    // Atomic because kill clears it from the caller's thread while the worker may read it;
    // requireSession demands it before every request.
    std::atomic<bool> usable{false}; // logged in and nothing broke: may be ended politely
    // Set as soon as a TCP connection exists, before the handshake; wasOpened reports it.
    bool opened = false;             // a connection was made since the last disconnect
    std::atomic<bool> cancelled{false};
    // Holds the password only while a keyboard-interactive login runs, and is wiped right after.
    QByteArray kbdintPassword;
    QByteArray firstBytes; // what the server sent first (see onRecv)

    ~State() { close(); }

    // Frees in dependency order: the SFTP channel before the session it runs on, the session
    // before the socket it writes to. A second call does nothing more, since each freed member is
    // reset.
    void close()
    {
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

    // Any thread: makes every wait of libssh2 on this connection end at once.
    void kill()
    {
        // shutdown rather than close: the descriptor stays valid for a worker that may be using
        // it, but every poll on it returns and every send or recv fails, so libssh2 reports a
        // socket error; close frees it later.
        if (sock >= 0)
            ::shutdown(sock, SHUT_RDWR);
        usable = false;
    }

    QString lastError() const
    {
        char* text = nullptr;
        int length = 0;
        if (session == nullptr)
            return {};
        // The final 0 asks libssh2 for a pointer into its own buffer, which is copied at once into
        // a QString.
        libssh2_session_last_error(session, &text, &length, 0);
        return text != nullptr ? QString::fromUtf8(text, length) : QString();
    }

    unsigned long sftpStatus() const { return sftp != nullptr ? libssh2_sftp_last_error(sftp) : 0; }

    // Writes never raise SIGPIPE: a server that went away is an error to report, not a
    // signal that ends the program.
    static ssize_t onSend(libssh2_socket_t fd, const void* buffer, size_t length, int flags, void**)
    {
        // MSG_NOSIGNAL is added to whatever flags libssh2 passes; a failure comes back as a
        // negative errno value.
        const ssize_t n = ::send(fd, buffer, length, flags | MSG_NOSIGNAL);
        return n < 0 ? -errno : n;
    }

    // Keeps the first bytes the server sent: when the handshake never completes, they tell
    // a server that speaks something else (an FTP server on that port) from a silent one.
    static ssize_t onRecv(libssh2_socket_t fd, void* buffer, size_t length, int flags,
                          void** abstract)
    {
        // Up to 200 bytes in all are kept across calls: a first read of 150 keeps all 150, a
        // second of 120 adds only 50. self is the State handed to libssh2_session_init_ex.
        const ssize_t n = ::recv(fd, buffer, length, flags);
        if (n < 0)
            return -errno;
        auto* self = static_cast<State*>(*abstract);
        if (n > 0 && self->firstBytes.size() < 200)
            self->firstBytes.append(static_cast<const char*>(buffer),
                                    qMin<qsizetype>(n, 200 - self->firstBytes.size()));
        return n;
    }

    // Keyboard-interactive login that only asks for the password (servers that use PAM).
    static void onKbdint(const char*, int, const char*, int, int count,
                         const LIBSSH2_USERAUTH_KBDINT_PROMPT*,
                         LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract)
    {
        auto* self = static_cast<State*>(*abstract);
        // Every prompt gets the same answer: a malloc'd copy of the password with its terminating
        // zero, the length counted without it. If one allocation fails, that answer is left empty
        // and the rest are still filled.
        for (int i = 0; i < count; ++i) {
            responses[i].text =
                static_cast<char*>(std::malloc(size_t(self->kbdintPassword.size()) + 1));
            if (responses[i].text == nullptr) {
                responses[i].length = 0;
                continue;
            }
            std::memcpy(responses[i].text, self->kbdintPassword.constData(),
                        size_t(self->kbdintPassword.size()) + 1);
            responses[i].length = unsigned(self->kbdintPassword.size());
        }
    }

    // Waits until libssh2 can go on, at most until `deadline`; `expired` throws the
    // message for the deadline.
    void wait(Clock::time_point deadline, const std::function<void()>& expired)
    {
        // Checked first on each round, so a cancel is noticed within one poll slice even while the
        // server is silent.
        for (;;) {
            if (cancelled)
                throw Cancelled{};
            const auto now = Clock::now();
            if (now >= deadline)
                expired();
            // libssh2 tells which direction it was blocked on, and only that direction is polled,
            // so a writable socket does not wake a session that is waiting to read.
            const int directions =
                session != nullptr ? libssh2_session_block_directions(session) : 0;
            short events = 0;
            if (directions & LIBSSH2_SESSION_BLOCK_INBOUND)
                events |= POLLIN;
            if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND)
                events |= POLLOUT;
            // Milliseconds truncate, so less than 1 ms left gives 0; the +1 keeps poll from
            // returning at once in a busy loop. Slices of at most 100 ms make the cancel flag and
            // the deadline be looked at again.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            if (events == 0) {
                // Waiting on something other than the server (the agent): try again soon.
                ::poll(nullptr, 0, int(qMin<qint64>(10, left + 1)));
                return;
            }
            pollfd p{sock, events, 0};
            // Any event, or an error from poll, returns so that libssh2 tries the call again; a
            // timeout loops to check the cancel flag and the deadline.
            if (::poll(&p, 1, int(qMin<qint64>(100, left + 1))) != 0)
                return;
        }
    }

    // Runs a libssh2 call until it is not "would block" any more.
    template <class F>
    int call(F f, Clock::time_point deadline, const std::function<void()>& expired)
    {
        // Any result other than EAGAIN, success or error, is returned as it is; wait throws when
        // the deadline passes or the run is cancelled, so the loop always ends.
        for (;;) {
            const int rc = int(f());
            if (rc != LIBSSH2_ERROR_EAGAIN)
                return rc;
            wait(deadline, expired);
        }
    }

    // The same for calls that return a pointer (NULL with "would block" as the reason).
    template <class F>
    auto callPtr(F f, Clock::time_point deadline, const std::function<void()>& expired)
    {
        for (;;) {
            auto* p = f();
            // A NULL is retried only when the session's last error is EAGAIN; any other NULL is
            // left for the caller to explain.
            if (p != nullptr || libssh2_session_last_errno(session) != LIBSSH2_ERROR_EAGAIN)
                return p;
            wait(deadline, expired);
        }
    }
};

SftpSession::SftpSession(FtpClient& owner) : m_owner(owner), s(std::make_unique<State>())
{
    // State keeps a pointer back to the client that owns this session.
    s->owner = &owner;
}

SftpSession::~SftpSession()
{
    // Only shuts the socket down; State's own destructor, run when s is destroyed, frees the
    // channel, the session and the socket.
    s->kill();
}

// Runs on the caller's thread while the worker writes acked. With a 500 ms interval, the first
// count after begin goes out at once and later ones at most every 500 ms; a count equal to the
// last one reported is never repeated, and the count equal to total always goes out.
void SftpSession::deliver(Progress* p)
{
    if (p == nullptr || !p->begun)
        return;
    if (!p->beginSent) {
        p->beginSent = true;
        p->lastReport = Clock::now();
        if (m_owner.m_onWorkBegin)
            m_owner.m_onWorkBegin(p->total);
    }
    const qint64 sent = p->acked;
    if (sent != p->reported && (sent == p->total || p->reported < 0 ||
                                msSince(p->lastReport) >= m_owner.m_progressIntervalMs)) {
        p->reported = sent;
        p->lastReport = Clock::now();
        if (m_owner.m_onWork)
            m_owner.m_onWork(sent);
    }
}

// Runs `body` on libssh2's thread to its end while this thread raises the notifications and
// calls the idle handler, as FtpClient does for FTP.
void SftpSession::run(const std::function<void()>& body, Progress* progress)
{
    // One request at a time: run blocks this thread, but a handler it calls could start another
    // request.
    if (m_busy)
        throw UserError(QStringLiteral("The FTP client is busy with another request."));
    m_busy = true;
    // Clears m_busy on every way out, including exceptions from the worker or from a handler.
    struct Unbusy
    {
        bool& busy;
        ~Unbusy() { busy = false; }
    } unbusy{m_busy};

    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr failure;
    // Each run starts with the cancel flag cleared.
    s->cancelled = false;
    // The worker runs body to its end; a Cancelled from it is dropped, and any other exception is
    // kept in failure and rethrown on this thread after join.
    std::thread worker([&] {
        try {
            body();
        } catch (const Cancelled&) {
        } catch (...) {
            failure = std::current_exception();
        }
        // done is set under the same mutex that RaiseUntilDone is given, then every waiter is
        // woken.
        std::lock_guard lock(mutex);
        done = true;
        finished.notify_all();
    });

    try {
        // The two lambdas are the progress and idle callbacks handed to RaiseUntilDone along with
        // the idle interval; deliver ignores a null progress.
        RaiseUntilDone(
            mutex, finished, done, m_owner.m_idleIntervalMs,
            [this, progress] { deliver(progress); },
            [this] {
                if (m_owner.m_onIdle)
                    m_owner.m_onIdle();
            });
    } catch (...) {
        // A handler threw: stop libssh2's thread before anything it uses goes away. The
        // session is not usable after that.
        s->cancelled = true;
        s->kill();
        worker.join();
        // Reset so that a later run is not cancelled at its first wait; the handler's exception
        // then continues up.
        s->cancelled = false;
        throw;
    }
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

void SftpSession::connectAndLogin()
{
    FtpClient& o = m_owner;
    globalInit();
    FtpClient::checkField(QStringLiteral("FTP user name"), o.m_user);
    FtpClient::checkField(QStringLiteral("FTP password"), o.m_password);
    QString hostName;
    int port = 22;
    FtpClient::parseServer(o.m_host, hostName, port);
    // A server text without any ':' gets the SFTP default port, replacing whatever parseServer
    // set.
    if (!o.m_host.trimmed().contains(u':'))
        port = FtpClient::defaultPort(FtpProtocol::Sftp);
    const QString server = QStringLiteral("%1:%2").arg(hostName).arg(port);
    const QString shown = o.m_host.trimmed();

    // A new login starts from nothing: any earlier connection is ended and the working folder
    // returns to the login folder.
    disconnect();
    m_dir.clear();
    // The settings are copied on this thread before run, so the worker reads only these copies.
    const QByteArray user = o.m_user.toUtf8();
    const QByteArray password = o.m_password.toUtf8();
    const QString keyFile = o.m_keyFile;
    const QByteArray passphrase = o.m_keyPassphrase.toUtf8();
    // An empty list in the settings means the user's and the program's known_hosts files.
    const QStringList knownHosts =
        o.m_knownHostsFiles.isEmpty() ? KnownHosts::defaultFiles() : o.m_knownHostsFiles;
    const QStringList trusted = o.m_trusted;
    const int connectMs = o.m_connectTimeoutMs;
    // Each login step gets the shorter of the two limits; a 15 s connect limit with a 30 s reply
    // limit gives 15 s per step.
    const int loginMs = qMin(o.m_connectTimeoutMs, o.m_replyTimeoutMs);

    run(
        [&] {
            State& st = *s;
            // Resolve and connect.
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* found = nullptr;
            // AF_UNSPEC lets the name resolve to IPv4 and IPv6 addresses, which are tried in the
            // order returned.
            const int gai = ::getaddrinfo(hostName.toUtf8().constData(),
                                          QByteArray::number(port).constData(), &hints, &found);
            if (gai != 0 || found == nullptr)
                throw UserError(
                    QStringLiteral("SFTP server %1 not found (the name does not resolve).")
                        .arg(shown));
            // The list is freed on every way out of the lambda, throws included.
            std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);
            const auto connectDeadline = after(connectMs);
            int lastErrno = 0;
            bool timedOut = false;
            // Stops at the first address that connects, because st.sock stays set only on success
            // and st.close resets it to -1 after each failure. All addresses share one deadline,
            // so a slow first address leaves less time for the rest.
            for (addrinfo* a = found; a != nullptr && st.sock < 0; a = a->ai_next) {
                const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                        a->ai_protocol);
                if (fd < 0) {
                    lastErrno = errno;
                    continue;
                }
                st.sock = fd;
                // A non-blocking connect normally answers EINPROGRESS; the outcome is read from
                // SO_ERROR once the socket becomes writable.
                if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
                    lastErrno = errno;
                    st.close();
                    continue;
                }
                for (;;) {
                    if (st.cancelled)
                        throw Cancelled{};
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                          connectDeadline - Clock::now())
                                          .count();
                    if (left <= 0) {
                        timedOut = true;
                        break;
                    }
                    // Polls in slices of at most 100 ms so that a cancel during a slow connect is
                    // seen.
                    pollfd p{fd, POLLOUT, 0};
                    if (::poll(&p, 1, int(qMin<qint64>(100, left))) != 0)
                        break;
                }
                // Writable only says the attempt ended; SO_ERROR says whether it succeeded, or
                // gives the cause such as ECONNREFUSED.
                int error = 0;
                socklen_t length = sizeof error;
                if (timedOut || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
                    error != 0) {
                    lastErrno = timedOut ? ETIMEDOUT : error;
                    st.close();
                }
            }
            // The last address tried decides the message, and a timeout takes precedence over a
            // refusal.
            if (st.sock < 0) {
                if (timedOut)
                    throw UserError(
                        QStringLiteral("Cannot connect to SFTP server %1: no answer within %2 s.")
                            .arg(shown, seconds(connectMs)));
                if (lastErrno == ECONNREFUSED)
                    throw UserError(
                        QStringLiteral("Cannot connect to SFTP server %1: connection refused.")
                            .arg(shown));
                throw UserError(QStringLiteral("Cannot connect to SFTP server %1: %2")
                                    .arg(shown, QString::fromLocal8Bit(strerror(lastErrno))));
            }
            // Set once a TCP connection stands, even if the handshake or the login fails
            // afterwards.
            st.opened = true;
            // The connection idles between requests and during the server's writes; keep
            // routers from dropping it.
            const int on = 1;
            // Keep-alive probes start after 60 s of silence and repeat every 30 s.
            const int idle = 60;
            const int interval = 30;
            ::setsockopt(st.sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
            ::setsockopt(st.sock, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
            ::setsockopt(st.sock, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);

            // &st becomes the abstract pointer that libssh2 passes back to onRecv and onKbdint;
            // the null arguments leave libssh2's default allocators in place.
            st.session = libssh2_session_init_ex(nullptr, nullptr, nullptr, &st);
            if (st.session == nullptr)
                throw UserError(QStringLiteral("The SFTP client could not be started."));
            // In non-blocking mode every libssh2 call returns EAGAIN instead of waiting, which is
            // what lets call and wait apply deadlines and cancellation.
            libssh2_session_set_blocking(st.session, 0);
            libssh2_session_callback_set(st.session, LIBSSH2_CALLBACK_SEND,
                                         reinterpret_cast<void*>(&State::onSend));
            // Cleared before the receive callback is installed, so notSsh judges only this
            // connection's first bytes.
            st.firstBytes.clear();
            libssh2_session_callback_set(st.session, LIBSSH2_CALLBACK_RECV,
                                         reinterpret_cast<void*>(&State::onRecv));
            // The key type preference is set before the handshake, where the host key algorithm is
            // negotiated.
            preferKnownKeyTypes(st.session, KnownHosts::listedTypes(knownHosts, hostName, port));

            const auto loginExpired = [&] {
                throw UserError(QStringLiteral("SFTP server %1 stopped answering while logging "
                                               "in (no reply within %2 s).")
                                    .arg(shown, seconds(loginMs)));
            };
            // Throws only when the server sent something and no line of it begins with the SSH
            // version prefix; otherwise it returns and the caller's own message follows. The
            // quoted text is the first line, with control and non-ASCII characters blanked,
            // trimmed and cut to 80 characters.
            const auto notSsh = [&] {
                // Something answered, but not with SSH's greeting.
                bool ssh = false;
                for (const QByteArray& line : st.firstBytes.split('\n'))
                    ssh = ssh || line.startsWith("SSH-");
                if (!st.firstBytes.isEmpty() && !ssh) {
                    QString said = QString::fromLatin1(st.firstBytes).section(u'\n', 0, 0);
                    for (QChar& c : said) {
                        if (c.unicode() < 0x20 || c.unicode() >= 0x7f)
                            c = u' ';
                    }
                    throw UserError(QStringLiteral("Server %1 does not speak SSH on that port (it "
                                                   "said \"%2\"): is it an FTP server? Check "
                                                   "the protocol and the port in the FTP "
                                                   "settings.")
                                        .arg(shown, said.trimmed().left(80)));
                }
            };
            // On a timeout, a server that answered with something other than SSH gets that clearer
            // message before the plain timeout message.
            int rc = st.call([&] { return libssh2_session_handshake(st.session, st.sock); },
                             after(loginMs),
                             [&] {
                                 notSsh();
                                 loginExpired();
                             });
            // A failed handshake gets the same check before the generic failure text.
            if (rc != 0)
                notSsh();
            if (rc != 0)
                throw UserError(
                    QStringLiteral("SSH connection to %1 failed: %2").arg(shown, st.lastError()));

            // Who the server is, before anything of ours goes to it.
            size_t keyLength = 0;
            int keyKind = 0;
            // The key is checked before any authentication, so no user name or password is sent to
            // a server whose key was not accepted.
            const char* key = libssh2_session_hostkey(st.session, &keyLength, &keyKind);
            if (key == nullptr || keyLength == 0)
                throw UserError(QStringLiteral("SFTP server %1 presented no host key.").arg(shown));
            FtpPeerIdentity identity;
            identity.kind = FtpPeerIdentity::Kind::HostKey;
            identity.server = server;
            identity.keyBlob = QByteArray(key, qsizetype(keyLength));
            identity.keyType = KnownHosts::keyTypeOf(identity.keyBlob);
            identity.fingerprint = KnownHosts::fingerprint(identity.keyBlob);
            // Known passes. Changed always throws, revoked or not, and the trusted list cannot
            // override it. Unknown passes only when the fingerprint is among the trusted ones.
            const KnownHosts::Result known =
                KnownHosts::check(knownHosts, hostName, port, identity.keyType, identity.keyBlob);
            // identity carries the presented key, its fingerprint and the fingerprint listed
            // before, so the catcher of FtpPeerNotTrusted can show both.
            if (known.match == KnownHosts::Match::Changed) {
                identity.problem = FtpPeerIdentity::Problem::Changed;
                identity.trustedFingerprint = known.listedFingerprint;
                const QString where = known.where.join(QStringLiteral(", "));
                if (known.revoked) {
                    identity.reason = QStringLiteral("the key is marked revoked in %1").arg(where);
                    throw FtpPeerNotTrusted(
                        QStringLiteral("WARNING: SFTP server %1 presents %2 key %3, which %4 "
                                       "marks as revoked. It is never accepted; nothing was "
                                       "sent to the server.")
                            .arg(shown, identity.keyType, identity.fingerprint, where),
                        identity);
                }
                identity.reason =
                    QStringLiteral("the key differs from the one listed in %1").arg(where);
                throw FtpPeerNotTrusted(
                    QStringLiteral(
                        "WARNING: the host key of SFTP server %1 has changed. It now presents "
                        "%2 key %3, but %4 lists %5. Someone may be intercepting the "
                        "connection, or the server's key was replaced. Nothing was sent to "
                        "the server. If its administrator confirms the new key, remove the "
                        "old entry (%4) and connect again.")
                        .arg(shown, identity.keyType, identity.fingerprint, where,
                             known.listedFingerprint),
                    identity);
            }
            if (known.match == KnownHosts::Match::Unknown &&
                !trusted.contains(identity.fingerprint)) {
                identity.problem = FtpPeerIdentity::Problem::Unknown;
                identity.reason = QStringLiteral("not in known_hosts");
                throw FtpPeerNotTrusted(
                    QStringLiteral("The host key of SFTP server %1 is not known: %2 key %3 is in "
                                   "none of the known hosts files (%4). Nothing was sent to the "
                                   "server. Trust the key only if the server's administrator "
                                   "confirms this fingerprint.")
                        .arg(shown, identity.keyType, identity.fingerprint,
                             knownHosts.join(QStringLiteral(", "))),
                    identity);
            }

            // Login: the key file if one is set; else a running ssh-agent, then the password.
            const char* listed = st.callPtr(
                [&] {
                    // Asks the server for the user's methods; when the server lets the user in
                    // without any authentication, libssh2 returns NULL with the session already
                    // authenticated.
                    return libssh2_userauth_list(st.session, user.constData(),
                                                 unsigned(user.size()));
                },
                after(loginMs), loginExpired);
            QString methods;
            // A NULL list is an error only when the session is not logged in; otherwise offered
            // stays empty and in is already true.
            if (listed != nullptr)
                methods = QString::fromLatin1(listed);
            else if (!libssh2_userauth_authenticated(st.session))
                throw UserError(
                    QStringLiteral("Login to %1 failed: %2").arg(shown, st.lastError()));
            const QStringList offered = methods.split(u',', Qt::SkipEmptyParts);
            QStringList failures;
            bool in = libssh2_userauth_authenticated(st.session) != 0;
            // With a key file set, only that key is tried: the agent and the password below both
            // require keyFile to be empty.
            if (!in && !keyFile.isEmpty()) {
                if (!offered.contains(u"publickey")) {
                    failures << QStringLiteral("the server does not accept key logins");
                } else if (!QFileInfo(keyFile).isFile() || !QFileInfo(keyFile).isReadable()) {
                    failures << QStringLiteral("key file \"%1\": cannot be read (%2)")
                                    .arg(keyFile, QFileInfo::exists(keyFile)
                                                      ? QStringLiteral("no permission")
                                                      : QStringLiteral("no such file"));
                } else {
                    const QByteArray path = QFile::encodeName(keyFile);
                    rc = st.call(
                        [&] {
                            return libssh2_userauth_publickey_fromfile_ex(
                                st.session, user.constData(), unsigned(user.size()), nullptr,
                                path.constData(),
                                passphrase.isEmpty() ? nullptr : passphrase.constData());
                        },
                        after(loginMs), loginExpired);
                    // LIBSSH2_ERROR_FILE covers a key libssh2 could not load, so the reason given
                    // depends on whether a passphrase was set.
                    if (rc == 0)
                        in = true;
                    else if (rc == LIBSSH2_ERROR_FILE)
                        failures << QStringLiteral("key file \"%1\": %2")
                                        .arg(keyFile,
                                             passphrase.isEmpty()
                                                 ? QStringLiteral("not an OpenSSH private key, "
                                                                  "or it needs a passphrase")
                                                 : QStringLiteral("wrong passphrase, or not an "
                                                                  "OpenSSH private key"));
                    else if (isLost(rc))
                        throw UserError(QStringLiteral("Connection to SFTP server %1 lost while "
                                                       "logging in: %2")
                                            .arg(shown, st.lastError()));
                    else
                        failures << QStringLiteral("key file \"%1\": the server did not accept "
                                                   "the key")
                                        .arg(keyFile);
                }
            }
            // The agent is tried only when SSH_AUTH_SOCK is set and the server takes key logins.
            if (!in && keyFile.isEmpty() && !qEnvironmentVariableIsEmpty("SSH_AUTH_SOCK") &&
                offered.contains(u"publickey")) {
                LIBSSH2_AGENT* agent = libssh2_agent_init(st.session);
                // Disconnects and frees the agent on every way out, also when a lost connection
                // throws in the middle of the loop.
                struct AgentGuard
                {
                    LIBSSH2_AGENT* agent;
                    ~AgentGuard()
                    {
                        if (agent != nullptr) {
                            libssh2_agent_disconnect(agent);
                            libssh2_agent_free(agent);
                        }
                    }
                } guard{agent};
                if (agent == nullptr || libssh2_agent_connect(agent) != 0) {
                    failures << QStringLiteral("ssh-agent: cannot reach it");
                } else if (libssh2_agent_list_identities(agent) != 0) {
                    failures << QStringLiteral("ssh-agent: cannot list its keys");
                } else {
                    int tried = 0;
                    libssh2_agent_publickey* agentKey = nullptr;
                    libssh2_agent_publickey* previous = nullptr;
                    // get_identity returns 0 for each key after previous and non-zero at the end
                    // or on error, and keys are tried until one is accepted. A lost connection
                    // stops the login; a refused key only moves on to the next.
                    while (!in && libssh2_agent_get_identity(agent, &agentKey, previous) == 0) {
                        previous = agentKey;
                        ++tried;
                        rc = st.call(
                            [&] {
                                return libssh2_agent_userauth(agent, user.constData(), agentKey);
                            },
                            after(loginMs), loginExpired);
                        if (rc == 0)
                            in = true;
                        else if (isLost(rc))
                            throw UserError(QStringLiteral("Connection to SFTP server %1 lost "
                                                           "while logging in: %2")
                                                .arg(shown, st.lastError()));
                    }
                    if (!in)
                        failures << (tried == 0 ? QStringLiteral("ssh-agent: it holds no keys")
                                                : QStringLiteral("ssh-agent: none of its %1 "
                                                                 "keys was accepted")
                                                      .arg(tried));
                }
            }
            // Plain password login when the server offers it, else keyboard-interactive answering
            // every prompt with the password; each failure adds a reason instead of ending the
            // login.
            if (!in && keyFile.isEmpty()) {
                if (offered.contains(u"password")) {
                    rc = st.call(
                        [&] {
                            return libssh2_userauth_password_ex(
                                st.session, user.constData(), unsigned(user.size()),
                                password.constData(), unsigned(password.size()), nullptr);
                        },
                        after(loginMs), loginExpired);
                    if (rc == 0)
                        in = true;
                    else if (rc == LIBSSH2_ERROR_PASSWORD_EXPIRED)
                        failures << QStringLiteral("password: it has expired");
                    else if (isLost(rc))
                        throw UserError(QStringLiteral("Connection to SFTP server %1 lost while "
                                                       "logging in: %2")
                                            .arg(shown, st.lastError()));
                    else
                        failures << QStringLiteral("password: not accepted for user \"%1\"")
                                        .arg(o.m_user);
                } else if (offered.contains(u"keyboard-interactive")) {
                    // The callback reaches the password through State, since libssh2 passes it
                    // only the abstract pointer.
                    st.kbdintPassword = password;
                    rc = st.call(
                        [&] {
                            return libssh2_userauth_keyboard_interactive_ex(
                                st.session, user.constData(), unsigned(user.size()),
                                &State::onKbdint);
                        },
                        after(loginMs), loginExpired);
                    // The bytes are overwritten with zeros before the buffer is released.
                    st.kbdintPassword.fill('\0');
                    st.kbdintPassword.clear();
                    if (rc == 0)
                        in = true;
                    else if (isLost(rc))
                        throw UserError(QStringLiteral("Connection to SFTP server %1 lost while "
                                                       "logging in: %2")
                                            .arg(shown, st.lastError()));
                    else
                        failures << QStringLiteral("password: not accepted for user \"%1\"")
                                        .arg(o.m_user);
                } else {
                    failures << QStringLiteral("password: the server does not accept password "
                                               "logins");
                }
            }
            // Every reason collected goes into one message, together with the methods the server
            // offered, or "nothing" when it offered none.
            if (!in)
                throw UserError(QStringLiteral("Login to %1 refused: %2 (the server offers: %3).")
                                    .arg(shown, failures.join(QStringLiteral("; ")),
                                         offered.isEmpty() ? QStringLiteral("nothing")
                                                           : offered.join(QStringLiteral(", "))));

            // Opens the SFTP subsystem; a NULL after the loop is a refusal or a broken connection,
            // described by lastError.
            st.sftp = st.callPtr([&] { return libssh2_sftp_init(st.session); }, after(loginMs),
                                 loginExpired);
            if (st.sftp == nullptr)
                throw UserError(
                    QStringLiteral("SFTP server %1 refused the file transfer service: %2")
                        .arg(shown, st.lastError()));
            // The login folder, as a last check that the service answers.
            char folder[1024];
            // realpath of "." is a full round trip on the SFTP channel; only its success matters,
            // and its answer is not kept.
            rc = st.call(
                [&] { return libssh2_sftp_realpath(st.sftp, ".", folder, sizeof folder - 1); },
                after(loginMs), loginExpired);
            // A negative result with the SFTP protocol code carries the server's status; any other
            // negative is a session error.
            if (rc < 0)
                throw UserError(QStringLiteral("SFTP server %1 cannot tell the login folder: %2")
                                    .arg(shown, rc == LIBSSH2_ERROR_SFTP_PROTOCOL
                                                    ? statusText(st.sftpStatus())
                                                    : st.lastError()));
            // Requests may run from here on; a failure anywhere above leaves usable false, so
            // disconnect frees without a goodbye.
            st.usable = true;
        },
        nullptr);
}

// Builds the path sent to the server: with m_dir "up", "a.txt" becomes "up/a.txt"; with "/srv/" it
// becomes "/srv/a.txt"; with no folder the name is resolved from the login folder.
QString SftpSession::remotePath(const QString& name) const
{
    if (m_dir.isEmpty())
        return name;
    return m_dir.endsWith(u'/') ? m_dir + name : m_dir + u'/' + name;
}

namespace {

// After a kill every request fails here at once instead of waiting on a dead socket; a new
// connectAndLogin is needed.
void requireSession(const SftpSession::State& st, const QString& shown)
{
    if (st.sftp == nullptr || !st.usable)
        throw UserError(
            QStringLiteral("Not connected to SFTP server %1 (the connection was lost or never "
                           "made).")
                .arg(shown));
}

} // namespace

void SftpSession::changeDir(const QString& dir)
{
    FtpClient::checkField(QStringLiteral("remote folder"), dir);
    // An empty folder returns to the login folder without asking the server, and this works even
    // when not connected.
    if (dir.isEmpty()) {
        m_dir.clear();
        return;
    }
    const QString shown = m_owner.serverName();
    requireSession(*s, shown);
    const int replyMs = m_owner.m_replyTimeoutMs;
    // Relative folders are the server's business: it resolves them from the login folder,
    // as an FTP server does with CWD.
    const QByteArray path = dir.toUtf8();
    // The folder is only looked up with stat, which follows links; nothing changes on the server,
    // and m_dir changes only when run returns without an exception.
    run(
        [&] {
            State& st = *s;
            const auto expired = [&] {
                st.kill();
                throw UserError(QStringLiteral("SFTP server %1 stopped answering while changing "
                                               "to folder \"%2\" (no reply within %3 s).")
                                    .arg(shown, dir, seconds(replyMs)));
            };
            LIBSSH2_SFTP_ATTRIBUTES attrs{};
            const int rc = st.call(
                [&] {
                    return libssh2_sftp_stat_ex(st.sftp, path.constData(), unsigned(path.size()),
                                                LIBSSH2_SFTP_STAT, &attrs);
                },
                after(replyMs), expired);
            // A status from the server leaves the connection usable; any other failure means the
            // connection itself broke, so it is shut down and later requests fail in
            // requireSession.
            if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL) {
                const unsigned long status = st.sftpStatus();
                if (status == LIBSSH2_FX_NO_SUCH_FILE || status == LIBSSH2_FX_NO_SUCH_PATH)
                    throw UserError(
                        QStringLiteral("Cannot change to folder \"%1\" on %2: no such folder.")
                            .arg(dir, shown));
                throw UserError(QStringLiteral("Cannot change to folder \"%1\" on %2: %3")
                                    .arg(dir, shown, statusText(status)));
            }
            if (rc != 0) {
                st.kill();
                throw UserError(QStringLiteral("Connection to SFTP server %1 lost while "
                                               "changing to folder \"%2\": %3")
                                    .arg(shown, dir, st.lastError()));
            }
            // A path whose permissions the server does not report is accepted as a folder.
            if ((attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) != 0 &&
                !LIBSSH2_SFTP_S_ISDIR(attrs.permissions))
                throw UserError(
                    QStringLiteral("Cannot change to folder \"%1\" on %2: it is not a folder.")
                        .arg(dir, shown));
        },
        nullptr);
    m_dir = dir;
}

void SftpSession::put(const QString& localPath, const QString& remoteName, qint64 from)
{
    FtpClient::checkField(QStringLiteral("remote file name"), remoteName);
    if (remoteName.isEmpty())
        throw UserError(QStringLiteral("No remote file name given for \"%1\".").arg(localPath));
    const QString shown = m_owner.serverName();
    requireSession(*s, shown);

    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        throw UserError(
            QStringLiteral("Cannot read local file \"%1\": %2").arg(localPath, file.errorString()));
    // progress lives on this thread's stack; the worker writes begun and acked while deliver reads
    // them here.
    Progress progress;
    progress.total = file.size();
    // A continued store: the local file stands at from, and from counts as already reached, so
    // from 1000 on a 5000-byte file gives acked 1000 with 4000 bytes left to send.
    if (from > 0) {
        if (from > progress.total || !file.seek(from))
            throw UserError(QStringLiteral("Cannot continue storing \"%1\" at byte %2: the local "
                                           "file \"%3\" has only %4 bytes.")
                                .arg(remoteName)
                                .arg(from)
                                .arg(localPath)
                                .arg(progress.total));
        progress.acked = from;
    }
    // A negative from counts as a new store: the remote file is truncated and writing starts at
    // byte 0.
    if (from < 0)
        from = 0;

    const int replyMs = m_owner.m_replyTimeoutMs;
    const int stallMs = m_owner.m_stallTimeoutMs;
    const QByteArray path = remotePath(remoteName).toUtf8();
    // read is the file offset reached by reading into the window, never behind the bytes libssh2
    // has accepted.
    qint64 read = from;

    const auto reached = [&progress] {
        return QStringLiteral("%1 of %2 bytes reached the server")
            .arg(progress.acked.load())
            .arg(progress.total);
    };

    // Declared before run, so it fires after the final count is delivered and also when run
    // throws; it raises work end only if begin went out, and swallows any exception from the
    // handler.
    struct EndNotice
    {
        SftpSession* self;
        Progress& p;
        ~EndNotice()
        {
            if (!p.beginSent || !self->m_owner.m_onWorkEnd)
                return;
            try {
                self->m_owner.m_onWorkEnd();
            } catch (...) {
            }
        }
    };
    EndNotice end{this, progress};
    run(
        [&] {
            State& st = *s;
            // The socket is shut before the throw, so the session must log in again before the
            // next request.
            const auto noReply = [&] {
                st.kill();
                throw FtpTransferBroken(QStringLiteral("SFTP server %1 stopped answering while "
                                                       "storing \"%2\" (no reply within %3 s).")
                                            .arg(shown, remoteName, seconds(replyMs)));
            };
            const auto lost = [&](const QString& why) {
                st.kill();
                throw FtpTransferBroken(QStringLiteral("Connection to SFTP server %1 lost while "
                                                       "storing \"%2\" (%3): %4")
                                            .arg(shown, remoteName, reached(), why));
            };
            // A continued store writes at the byte where the server's copy ends, whether or
            // not the server honours "append"; a new one replaces what was there.
            const unsigned long flags =
                LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | (from == 0 ? LIBSSH2_FXF_TRUNC : 0);
            // Write and create always, truncate only for a new store (from 0); a created file gets
            // mode 0644. The open is bounded by the reply limit, not the stall limit.
            LIBSSH2_SFTP_HANDLE* handle = st.callPtr(
                [&] {
                    return libssh2_sftp_open_ex(st.sftp, path.constData(), unsigned(path.size()),
                                                flags, 0644, LIBSSH2_SFTP_OPENFILE);
                },
                after(replyMs), noReply);
            // A NULL handle with an SFTP status is the server refusing the store; anything else is
            // a lost connection, and lost throws.
            if (handle == nullptr) {
                const int rc = libssh2_session_last_errno(st.session);
                if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL)
                    throw UserError(QStringLiteral("Storing \"%1\" on %2 refused: %3")
                                        .arg(remoteName, shown, statusText(st.sftpStatus())));
                lost(st.lastError());
            }
            // Covers every throw between the open and the final close; it is cleared before that
            // close so the handle is closed only once.
            struct HandleGuard
            {
                State& st;
                LIBSSH2_SFTP_HANDLE* handle;
                ~HandleGuard()
                {
                    // After a failure: freed without waiting, the socket is shut down.
                    if (handle != nullptr && !st.usable)
                        libssh2_sftp_close_handle(handle);
                }
            } guard{st, handle};
            // Writing continues at from in the remote file, matching where the local file was
            // positioned.
            if (from > 0)
                libssh2_sftp_seek64(handle, libssh2_uint64_t(from));
            // Set once the server opened the file, so work begin goes out even before the first
            // byte is accepted.
            progress.begun = true;

            // window holds file bytes read but not yet accepted by libssh2 from pos on, refilled
            // up to WriteWindow pending bytes; with 3 MiB pending, at most 1 MiB more is read.
            QByteArray window;
            qsizetype pos = 0; // window[pos] is the first byte not yet confirmed
            auto lastMove = Clock::now();
            const auto stalled = [&] {
                st.kill();
                throw FtpTransferBroken(QStringLiteral("Upload of \"%1\" to %2 stalled: no data "
                                                       "moved for %3 s (%4).")
                                            .arg(remoteName, shown, seconds(stallMs), reached()));
            };
            for (;;) {
                // want is capped both by the free room in the window and by what is left of the
                // file, so read never passes total.
                if (window.size() - pos < WriteWindow && read < progress.total) {
                    const qint64 want =
                        qMin(WriteWindow - (window.size() - pos), progress.total - read);
                    const qsizetype old = window.size();
                    window.resize(old + want);
                    const qint64 got = file.read(window.data() + old, want);
                    if (got < 0)
                        throw UserError(QStringLiteral("Cannot read local file \"%1\": %2")
                                            .arg(localPath, file.errorString()));
                    window.resize(old + got);
                    read += got;
                    // Zero bytes before total means the file shrank after its size was taken; read
                    // already holds what was read, e.g. 60 of 100.
                    if (got == 0)
                        throw UserError(QStringLiteral("Cannot read local file \"%1\": it became "
                                                       "shorter while it was stored (%2 of %3 "
                                                       "bytes read).")
                                            .arg(localPath)
                                            .arg(read)
                                            .arg(progress.total));
                }
                // Nothing pending and nothing left to read: every byte was accepted.
                if (pos == window.size())
                    break;
                // All pending bytes are offered at once; libssh2 returns how many it took, which
                // may be fewer.
                const ssize_t n = libssh2_sftp_write(handle, window.constData() + pos,
                                                     size_t(window.size() - pos));
                if (n == LIBSSH2_ERROR_EAGAIN) {
                    // The stall deadline runs from the last accepted byte, so a store that keeps
                    // moving is never cut off however long it takes, while stallMs without
                    // progress ends it.
                    st.wait(lastMove + std::chrono::milliseconds(stallMs), stalled);
                    continue;
                }
                if (n < 0) {
                    if (n == LIBSSH2_ERROR_SFTP_PROTOCOL)
                        throw UserError(
                            QStringLiteral("Storing \"%1\" on %2 failed (%3): %4")
                                .arg(remoteName, shown, reached(), statusText(st.sftpStatus())));
                    lost(st.lastError());
                }
                // acked grows by what libssh2 accepted; deliver on the caller's thread reads it.
                if (n > 0) {
                    pos += n;
                    progress.acked += n;
                    lastMove = Clock::now();
                }
                // Accepted bytes are dropped from the front only once pos reaches half the window,
                // 2 MiB, which keeps the copying down to one move per 2 MiB sent.
                if (pos >= WriteWindow / 2) {
                    window.remove(0, pos);
                    pos = 0;
                }
                // Checked on each round too, since a write that never returns EAGAIN would not
                // reach wait.
                if (st.cancelled)
                    throw Cancelled{};
            }
            // Every byte is confirmed; closing the file is the server's last word on it.
            guard.handle = nullptr;
            // The close is bounded by the reply limit, and its outcome is the store's: a protocol
            // status is a failed store, anything else a lost connection.
            const int rc = st.call(
                [&] { return libssh2_sftp_close_handle(handle); }, after(replyMs),
                [&] {
                    st.kill();
                    throw FtpTransferBroken(QStringLiteral("SFTP server %1 did not confirm the "
                                                           "upload of \"%2\" within %3 s.")
                                                .arg(shown, remoteName, seconds(replyMs)));
                });
            if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL)
                throw UserError(
                    QStringLiteral("Storing \"%1\" on %2 failed (%3): %4")
                        .arg(remoteName, shown, reached(), statusText(st.sftpStatus())));
            if (rc != 0)
                lost(st.lastError());
        },
        &progress);
    // Begin and the final count go out even when the whole file went in one slice.
    progress.begun = true;
    // Set after a successful run even when the worker's last count was lower, so the final report
    // equals total.
    progress.acked = progress.total;
    deliver(&progress);
}

qint64 SftpSession::size(const QString& remoteName)
{
    FtpClient::checkField(QStringLiteral("remote file name"), remoteName);
    const QString shown = m_owner.serverName();
    requireSession(*s, shown);
    const int replyMs = m_owner.m_replyTimeoutMs;
    const QByteArray path = remotePath(remoteName).toUtf8();
    // Stays UnknownSize when the server answers but reports no size.
    qint64 result = FtpClient::UnknownSize;
    run(
        [&] {
            State& st = *s;
            LIBSSH2_SFTP_ATTRIBUTES attrs{};
            const int rc = st.call(
                [&] {
                    return libssh2_sftp_stat_ex(st.sftp, path.constData(), unsigned(path.size()),
                                                LIBSSH2_SFTP_STAT, &attrs);
                },
                after(replyMs),
                [&] {
                    st.kill();
                    throw UserError(QStringLiteral("SFTP server %1 stopped answering while "
                                                   "asking for the size of \"%2\" (no reply "
                                                   "within %3 s).")
                                        .arg(shown, remoteName, seconds(replyMs)));
                });
            // A missing file is an answer, not an error: result becomes NoSuchFile and the
            // connection stays usable.
            if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL) {
                const unsigned long status = st.sftpStatus();
                if (status == LIBSSH2_FX_NO_SUCH_FILE || status == LIBSSH2_FX_NO_SUCH_PATH) {
                    result = FtpClient::NoSuchFile;
                    return;
                }
                throw UserError(QStringLiteral("Cannot ask SFTP server %1 for the size of \"%2\": "
                                               "%3")
                                    .arg(shown, remoteName, statusText(status)));
            }
            if (rc != 0) {
                st.kill();
                throw UserError(QStringLiteral("Connection to SFTP server %1 lost while asking "
                                               "for the size of \"%2\": %3")
                                    .arg(shown, remoteName, st.lastError()));
            }
            if ((attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) != 0)
                result = qint64(attrs.filesize);
        },
        nullptr);
    return result;
}

void SftpSession::rename(const QString& from, const QString& to)
{
    FtpClient::checkField(QStringLiteral("remote file name"), from);
    FtpClient::checkField(QStringLiteral("remote file name"), to);
    const QString shown = m_owner.serverName();
    requireSession(*s, shown);
    const int replyMs = m_owner.m_replyTimeoutMs;
    const QByteArray source = remotePath(from).toUtf8();
    const QByteArray target = remotePath(to).toUtf8();
    run(
        [&] {
            State& st = *s;
            const auto expired = [&] {
                st.kill();
                throw UserError(QStringLiteral("SFTP server %1 stopped answering while renaming "
                                               "\"%2\" to \"%3\" (no reply within %4 s).")
                                    .arg(shown, from, to, seconds(replyMs)));
            };
            // Lets server statuses through to the caller and turns every other failure into a lost
            // connection, shutting the socket.
            const auto check = [&](int rc) {
                if (rc != 0 && rc != LIBSSH2_ERROR_SFTP_PROTOCOL) {
                    st.kill();
                    throw UserError(QStringLiteral("Connection to SFTP server %1 lost while "
                                                   "renaming \"%2\" to \"%3\": %4")
                                        .arg(shown, from, to, st.lastError()));
                }
                return rc;
            };
            // One rename asking for overwrite, atomic and native behaviour; a server that rejects
            // these answers with a status.
            const auto renameOnce = [&] {
                return check(st.call(
                    [&] {
                        return libssh2_sftp_rename_ex(
                            st.sftp, source.constData(), unsigned(source.size()),
                            target.constData(), unsigned(target.size()),
                            LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC |
                                LIBSSH2_SFTP_RENAME_NATIVE);
                    },
                    after(replyMs), expired));
            };
            // lstat, so a link is reported as itself; isFile counts a path whose permissions are
            // not reported as a regular file.
            const auto exists = [&](const QByteArray& p, bool* isFile) {
                LIBSSH2_SFTP_ATTRIBUTES attrs{};
                const int rc = check(st.call(
                    [&] {
                        return libssh2_sftp_stat_ex(st.sftp, p.constData(), unsigned(p.size()),
                                                    LIBSSH2_SFTP_LSTAT, &attrs);
                    },
                    after(replyMs), expired));
                if (isFile != nullptr)
                    *isFile = rc == 0 && ((attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) == 0 ||
                                          LIBSSH2_SFTP_S_ISREG(attrs.permissions));
                return rc == 0;
            };
            if (renameOnce() == 0)
                return;
            const unsigned long status = st.sftpStatus();
            // Servers of the common protocol version refuse to rename onto an existing file
            // (a bare "failure"). The old file goes first then, but only when the new one is
            // surely there: the final name must never be lost for nothing.
            bool sourceIsFile = false;
            bool targetIsFile = false;
            // Both paths must exist as regular files before the target is removed, so a folder or
            // a link is never deleted, and a missing source never costs the existing target.
            if ((status == LIBSSH2_FX_FAILURE || status == LIBSSH2_FX_FILE_ALREADY_EXISTS) &&
                exists(source, &sourceIsFile) && sourceIsFile && exists(target, &targetIsFile) &&
                targetIsFile) {
                const int removed = check(st.call(
                    [&] {
                        return libssh2_sftp_unlink_ex(st.sftp, target.constData(),
                                                      unsigned(target.size()));
                    },
                    after(replyMs), expired));
                // When the target cannot be removed it is still in place, and the rename is
                // reported as refused.
                if (removed != 0)
                    throw UserError(QStringLiteral("Renaming \"%1\" to \"%2\" on %3 refused: the "
                                                   "existing \"%2\" cannot be replaced (%4).")
                                        .arg(from, to, shown, statusText(st.sftpStatus())));
                if (renameOnce() == 0)
                    return;
            }
            throw UserError(QStringLiteral("Renaming \"%1\" to \"%2\" on %3 refused: %4")
                                .arg(from, to, shown, statusText(st.sftpStatus())));
        },
        nullptr);
}

bool SftpSession::wasOpened() const
{
    return s->opened;
}

void SftpSession::disconnect()
{
    State& st = *s;
    // Called from a handler while a request runs: only kill is possible, because the worker still
    // uses the session; clearing opened marks the connection as ended.
    if (m_busy) {
        // Called from a handler while an operation runs: that operation ends at once with
        // the connection gone; the session is freed with the next disconnect.
        st.kill();
        st.opened = false;
        return;
    }
    // Only a session that completed its login gets a goodbye; one that broke is simply freed.
    if (st.session != nullptr && st.usable && !m_busy) {
        // A polite goodbye, bounded: a server that stopped answering gets no more time.
        const int limit = qMin(m_owner.m_replyTimeoutMs, 5000);
        // The goodbye is best effort: giveUp throws Cancelled, which run drops, and any other
        // failure is caught here, so this part never throws.
        try {
            run(
                [&] {
                    const auto giveUp = [&] { throw Cancelled{}; };
                    if (st.sftp != nullptr) {
                        st.call([&] { return libssh2_sftp_shutdown(st.sftp); }, after(limit),
                                giveUp);
                        st.sftp = nullptr;
                    }
                    st.call(
                        [&] {
                            return libssh2_session_disconnect_ex(
                                st.session, SSH_DISCONNECT_BY_APPLICATION, "Goodbye", "");
                        },
                        after(limit), giveUp);
                },
                nullptr);
        } catch (...) {
        }
    }
    // Whatever happened above, the socket, the session and the channel are freed, and the working
    // folder returns to the login folder.
    st.kill();
    st.close();
    st.opened = false;
    m_dir.clear();
}
