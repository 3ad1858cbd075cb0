#include "platform/ftp/FtpClient.h"

#include "platform/error/UserError.h"
#include "platform/ftp/SftpSession.h"
#include "platform/ftp/TlsTrust.h"
#include "platform/ftp/WorkerWait.h"

#include <QFile>
#include <QUrl>
#include <curl/curl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using WorkerWait::Clock;
using WorkerWait::msSince;
using WorkerWait::seconds;

void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

QString encodePath(const QString& part)
{
    // Everything but the unreserved characters is escaped, "/" included: libcurl decodes the
    // whole path before it splits off the file name, so a folder path still reaches the
    // server as one CWD argument, exactly as given.
    return QString::fromLatin1(QUrl::toPercentEncoding(part));
}

QString LoginStep()
{
    return QStringLiteral("while logging in");
}

// The reply code of a reply's last line ("452 No space"), or 0 for anything else
// (continuation lines "452-...", text, partial lines).
int replyCode(const QString& line)
{
    if (line.size() < 3 || !line.at(0).isDigit() || !line.at(1).isDigit() ||
        !line.at(2).isDigit() || (line.size() > 3 && line.at(3) != u' '))
        return 0;
    return line.left(3).toInt();
}

// 421 (the server ends the session) and 426 (the data connection was closed) end a store
// on the way; the other failure replies are the server's refusal (no space, ...).
bool isBreakReply(const QString& line)
{
    const int code = replyCode(line);
    return code == 421 || code == 426;
}

// Bytes written to a TCP socket that its peer has not acknowledged yet; -1 when that cannot
// be told (no socket, or one that is gone).
qint64 unacknowledged(curl_socket_t s)
{
    if (s == CURL_SOCKET_BAD)
        return -1;
    int queued = 0;
    if (::ioctl(s, SIOCOUTQ, &queued) != 0)
        return -1;
    return queued;
}

} // namespace

// What one request (login, folder check, store, quit) keeps while libcurl works on it.
struct FtpClient::Transfer
{
    bool isPut = false;
    QFile* file = nullptr;
    qint64 total = 0;
    qint64 offset = 0; // where this store began in the file (a continued store)
    QString remoteName;
    QString dir;

    // Written by libcurl's thread, read by the caller's thread while the request runs.
    std::atomic<bool> begun{false}; // the server accepted the store (150/125) or data flowed
    std::atomic<qint64> sent{0};    // bytes handed to the data connection so far
    // Bytes the server's side acknowledged: what really reached it. Bytes that sit in our
    // socket buffer are not progress, and their wait is not the server's silence.
    std::atomic<qint64> acked{0};

    // libcurl's thread only; the caller reads them after the request ended.
    // The last sign of life: a reply line before the data, a newly acknowledged byte
    // during it. Every limit of a store counts from here.
    Clock::time_point lastMove{};
    curl_socket_t dataSocket = CURL_SOCKET_BAD;
    bool dataSocketSeen = false;
    bool paused = false;  // the whole file is handed over; libcurl waits for our go
    bool drained = false; // ... and the server acknowledged all of it
    qint64 read = 0;      // bytes read from the file
    QString failureReply; // a 4xx/5xx reply the server sent while the data flowed
    bool controlClosed = false;
    QString abortReason; // set when we stop the transfer ourselves
    bool broken = false; // ... because it broke off: worth continuing on a new connection
    Clock::time_point abortTime{};
    QString readError;

    // The caller's thread only.
    bool beginSent = false; // work begin raised
    qint64 reported = -1;   // last count raised as work
    Clock::time_point lastReport{};
};

struct FtpClient::Impl
{
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    QByteArray partialLine;
    QString lastReply;
    FtpClient* owner = nullptr;
    Transfer* transfer = nullptr;
    bool refuseNewSockets = false;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    // Set by the caller's thread when it leaves a request early (a handler threw): the
    // request is dropped at libcurl's next turn, so the worker can be joined at once.
    std::atomic<bool> cancelled{false};
    // The sockets libcurl opened through us and has not closed yet: after a failure the
    // control connection is shut down here, so that nothing (libcurl's own QUIT on
    // cleanup included) can wait on a server that stopped answering.
    std::set<curl_socket_t> sockets;
    bool controlUsable = false;
    curl_socket_t controlSocket = CURL_SOCKET_BAD;
    TlsTrust trust;

    void killSockets()
    {
        for (const curl_socket_t s : sockets)
            ::shutdown(s, SHUT_RDWR);
        controlUsable = false;
    }

    ~Impl() { reset(); }

    void reset()
    {
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
            easy = nullptr;
        }
        if (multi != nullptr) {
            curl_multi_cleanup(multi);
            multi = nullptr;
        }
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        const size_t n = size * count;
        self->partialLine.append(data, qsizetype(n));
        qsizetype eol;
        while ((eol = self->partialLine.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(self->partialLine.left(eol)).trimmed();
            self->partialLine.remove(0, eol + 1);
            // The last line of a reply is "NNN text"; continuation lines ("NNN-...") and the
            // lines between them are not a reply's end.
            if (line.size() >= 3 && line.at(0).isDigit() && line.at(1).isDigit() &&
                line.at(2).isDigit() && (line.size() == 3 || line.at(3) == u' ')) {
                self->lastReply = line;
                Transfer* t = self->transfer;
                if (t != nullptr && t->isPut)
                    t->lastMove = Clock::now();
                if (t != nullptr && t->isPut && !t->begun &&
                    (line.startsWith(u"150") || line.startsWith(u"125"))) {
                    t->begun = true;
                    t->lastMove = Clock::now();
                }
            }
        }
        return n;
    }

    static size_t onWrite(char*, size_t size, size_t count, void*) { return size * count; }

    static size_t onRead(char* buffer, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        Transfer* t = self->transfer;
        if (t == nullptr || t->file == nullptr)
            return 0;
        if (!t->begun) {
            t->begun = true;
            t->lastMove = Clock::now();
        }
        // Never more than the size announced: a file that grows meanwhile is stored as it
        // was when the store began.
        const qint64 got = t->file->read(buffer, qMin(qint64(size * count), t->total - t->read));
        if (got < 0) {
            t->readError = t->file->errorString();
            return CURL_READFUNC_ABORT;
        }
        if (got == 0 && !t->drained) {
            // The end of the file. Once libcurl hears it, it closes the data connection and
            // waits for the server's reply under a limit of its own, while our bytes may
            // still sit in the socket buffer. So it hears it only when the server has
            // acknowledged every byte; until then the transfer counts as moving.
            if (unacknowledged(t->dataSocket) > 0) {
                t->paused = true;
                return CURL_READFUNC_PAUSE;
            }
            t->drained = true;
        }
        t->read += got;
        return size_t(got);
    }

    // libcurl's thread, during a store: how far the server got, and whether it said
    // something on the control connection while the data flowed.
    void observe(Transfer* t)
    {
        curl_off_t uploaded = 0;
        if (curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK &&
            uploaded > t->sent)
            t->sent = uploaded;
        const qint64 queued = unacknowledged(t->dataSocket);
        qint64 acked = t->acked;
        if (queued >= 0)
            acked = t->offset + t->sent - queued;
        else if (!t->dataSocketSeen)
            acked = t->offset + t->sent; // nothing to ask: what was handed over counts
        if (acked > t->acked) {
            t->acked = acked;
            t->lastMove = Clock::now();
        }
        if (t->begun && !t->drained)
            watchControl(t, 0);
    }

    // A server that gives up on a store says so on the control connection (421, 451,
    // 452, ...) and may drop the data connection, which libcurl does not read during the
    // data. Looks without taking anything, so that libcurl still reads every reply itself.
    // `waitMs`: how long to wait for a reply that has not come yet.
    void watchControl(Transfer* t, int waitMs)
    {
        if (controlSocket == CURL_SOCKET_BAD || !t->failureReply.isEmpty() || t->controlClosed)
            return;
        if (waitMs > 0) {
            pollfd p{controlSocket, POLLIN, 0};
            if (::poll(&p, 1, waitMs) <= 0)
                return;
        }
        char buffer[4096];
        const ssize_t n = ::recv(controlSocket, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0) {
            t->controlClosed = true;
            return;
        }
        if (n < 0)
            return;
        const QByteArray text(buffer, n);
        qsizetype start = 0;
        qsizetype end;
        while ((end = text.indexOf('\n', start)) >= 0) {
            const QString line = QString::fromUtf8(text.mid(start, end - start)).trimmed();
            start = end + 1;
            if (replyCode(line) >= 400) {
                t->failureReply = line;
                return;
            }
        }
    }

    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow)
    {
        auto* self = static_cast<Impl*>(user);
        Transfer* t = self->transfer;
        if (t == nullptr)
            return 0;
        if (t->isPut) {
            if (ulnow > t->sent)
                t->sent = ulnow;
            self->observe(t);
        }
        return self->owner->checkLimits(t) ? 1 : 0;
    }

    // The whole request on libcurl's thread. Some waits inside libcurl block without
    // coming back here (the reply after the data, for one), which is why the caller's
    // thread does not run this itself.
    CURLcode runRequest()
    {
        curl_multi_add_handle(multi, easy);
        CURLcode result = CURLE_OK;
        bool finished = false;
        while (!finished) {
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                    result = msg->data.result;
                    finished = true;
                }
            }
            if (finished || running == 0)
                break;
            if (cancelled) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            if (transfer != nullptr && transfer->isPut) {
                observe(transfer);
                if (transfer->paused && unacknowledged(transfer->dataSocket) <= 0 &&
                    transfer->abortReason.isEmpty()) {
                    // Every byte reached the server: libcurl may end the data and wait for
                    // the reply.
                    transfer->paused = false;
                    transfer->drained = true;
                    curl_easy_pause(easy, CURLPAUSE_CONT);
                    continue;
                }
            }
            // If libcurl does not come back through the progress function to be stopped,
            // the request is dropped here a moment later.
            if (transfer != nullptr && owner->checkLimits(transfer) &&
                msSince(transfer->abortTime) > 1000) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            // While the last bytes wait for the server's acknowledgement nothing wakes the
            // poll; look again soon, or every store ends up to a tenth of a second late.
            const bool draining = transfer != nullptr && transfer->paused;
            curl_multi_poll(multi, nullptr, 0, draining ? 5 : 100, nullptr);
        }
        curl_multi_remove_handle(multi, easy);
        return result;
    }

    static curl_socket_t onOpenSocket(void* user, curlsocktype purpose,
                                      struct curl_sockaddr* address)
    {
        auto* self = static_cast<Impl*>(user);
        // Closing a connection must never open one (libcurl silently reconnects when the
        // old connection turned out dead).
        if (self->refuseNewSockets)
            return CURL_SOCKET_BAD;
        const curl_socket_t s = ::socket(address->family, address->socktype, address->protocol);
        if (s == CURL_SOCKET_BAD)
            return s;
        self->sockets.insert(s);
        if (purpose == CURLSOCKTYPE_IPCXN) {
            // A connection to the server's FTP port is the control connection; any other
            // (passive mode) carries the data of a store.
            int port = 0;
            if (address->family == AF_INET &&
                address->addrlen >= static_cast<unsigned>(sizeof(sockaddr_in)))
                port = ntohs(reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_port);
            Transfer* t = self->transfer;
            if (port == self->owner->m_port || t == nullptr || !t->isPut) {
                self->controlSocket = s;
            } else if (port != 0) { // not the listening socket of active mode
                t->dataSocket = s;
                t->dataSocketSeen = true;
            }
        }
        return s;
    }

    // Active mode: the server's data connection, accepted by libcurl.
    static int onSocketOptions(void* user, curl_socket_t s, curlsocktype purpose)
    {
        auto* self = static_cast<Impl*>(user);
        Transfer* t = self->transfer;
        if (purpose == CURLSOCKTYPE_ACCEPT && t != nullptr && t->isPut) {
            t->dataSocket = s;
            t->dataSocketSeen = true;
        }
        return CURL_SOCKOPT_OK;
    }

    static int onCloseSocket(void* user, curl_socket_t s)
    {
        auto* self = static_cast<Impl*>(user);
        Transfer* t = self->transfer;
        if (s == self->controlSocket) {
            // libcurl drops the control connection when the data connection broke, without
            // reading what the server said about it: that reply is the reason to report.
            if (t != nullptr && t->isPut && t->begun && !t->drained && t->abortReason.isEmpty())
                self->watchControl(t, 500);
            self->controlSocket = CURL_SOCKET_BAD;
        }
        if (t != nullptr && s == t->dataSocket)
            t->dataSocket = CURL_SOCKET_BAD;
        self->sockets.erase(s);
        return ::close(s);
    }
};

FtpClient::FtpClient() : d(std::make_unique<Impl>())
{
    d->owner = this;
}

FtpClient::~FtpClient()
{
    // No notifications from a dying object: the owner may be half destroyed already.
    m_onDisconnected = nullptr;
    m_onIdle = nullptr;
    d->refuseNewSockets = true;
    d->killSockets();
}

int FtpClient::defaultPort(FtpProtocol protocol)
{
    switch (protocol) {
    case FtpProtocol::FtpImplicitTls:
        return 990;
    case FtpProtocol::Sftp:
        return 22;
    case FtpProtocol::Ftp:
    case FtpProtocol::FtpExplicitTls:
        break;
    }
    return 21;
}

void FtpClient::setHost(const QString& host)
{
    m_host = host;
}

void FtpClient::setUsername(const QString& user)
{
    m_user = user;
}

void FtpClient::setPassword(const QString& password)
{
    m_password = password;
}

void FtpClient::checkField(const QString& what, const QString& value)
{
    for (const QChar c : value) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f ||
            (c.unicode() >= 0x80 && c.unicode() < 0xa0) || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator) {
            throw UserError(QStringLiteral("The %1 contains a control character (line break or "
                                           "similar); nothing was sent to the FTP server.")
                                .arg(what));
        }
    }
}

void FtpClient::checkServer(const QString& server)
{
    QString name;
    int port = 21;
    parseServer(server, name, port, 21);
}

void FtpClient::parseServer(const QString& server, QString& name, int& port, int defaultPort)
{
    checkField(QStringLiteral("FTP server name"), server);
    const QString host = server.trimmed();
    if (host.isEmpty())
        throw UserError(QStringLiteral("No FTP server is set: enter one in the FTP settings."));
    name = host;
    port = defaultPort;
    const qsizetype colon = host.lastIndexOf(u':');
    if (colon >= 0) {
        name = host.left(colon);
        bool ok = false;
        port = host.mid(colon + 1).toInt(&ok);
        if (!ok || port < 1 || port > 65535 || !host.mid(colon + 1).front().isDigit())
            throw UserError(
                QStringLiteral("The port in the FTP server \"%1\" is not valid.").arg(host));
    }
    // Only what a host name or an IPv4 address consists of: anything else would change
    // what the URL handed to libcurl means.
    bool valid = !name.isEmpty();
    for (const QChar c : name) {
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'.' && c != u'-' && c != u'_')
            valid = false;
    }
    if (!valid)
        throw UserError(QStringLiteral("The FTP server name \"%1\" is not valid.").arg(host));
}

QString FtpClient::serverName() const
{
    return m_host.trimmed();
}

bool FtpClient::usesTls() const
{
    return m_protocol == FtpProtocol::FtpExplicitTls || m_protocol == FtpProtocol::FtpImplicitTls;
}

QString FtpClient::baseUrl() const
{
    // ftps:// is TLS from the first byte; explicit TLS is ftp:// with AUTH TLS required.
    return QStringLiteral("%1://%2:%3")
        .arg(m_protocol == FtpProtocol::FtpImplicitTls ? QStringLiteral("ftps")
                                                       : QStringLiteral("ftp"))
        .arg(m_hostName)
        .arg(m_port);
}

void FtpClient::prepare()
{
    globalInit();
    checkField(QStringLiteral("FTP user name"), m_user);
    checkField(QStringLiteral("FTP password"), m_password);

    QString name;
    int port = 21;
    parseServer(m_host, name, port, defaultPort(m_protocol));
    m_hostName = name;
    m_port = port;

    if (d->multi == nullptr)
        d->multi = curl_multi_init();
    if (d->easy == nullptr)
        d->easy = curl_easy_init();
    if (d->multi == nullptr || d->easy == nullptr)
        throw UserError(QStringLiteral("The FTP client could not be started."));

    CURL* e = d->easy;
    const QByteArray user = m_user.toUtf8();
    const QByteArray password = m_password.toUtf8();
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, usesTls() ? "ftp,ftps" : "ftp");
    curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, d->errorBuffer);
    curl_easy_setopt(e, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(e, CURLOPT_PASSWORD, password.constData());
    // A proxy from the environment would silently change where the archive goes.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_IPRESOLVE, long(CURL_IPRESOLVE_V4));
    // The control connection idles for the whole of a long store; routers drop idle
    // connections, and with it the server's final reply. Keep-alive probes keep it open.
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 60L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 30L);
    curl_easy_setopt(e, CURLOPT_APPEND, 0L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(m_connectTimeoutMs));
    curl_easy_setopt(e, CURLOPT_FTP_RESPONSE_TIMEOUT, long((m_replyTimeoutMs + 999) / 1000));
    curl_easy_setopt(e, CURLOPT_ACCEPTTIMEOUT_MS, long(m_replyTimeoutMs));
    curl_easy_setopt(e, CURLOPT_FTPPORT, usesActiveMode() ? "-" : nullptr);
    curl_easy_setopt(e, CURLOPT_FTP_USE_EPSV, 1L); // passive: EPSV, then PASV
    curl_easy_setopt(e, CURLOPT_FTP_USE_EPRT, 0L);
    curl_easy_setopt(e, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(e, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    // Nothing is ever downloaded; what libcurl reports about a file (its size) must not go
    // to standard output, which is libcurl's default.
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::onWrite);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, d.get());
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &Impl::onRead);
    curl_easy_setopt(e, CURLOPT_READDATA, d.get());
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, d.get());
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Impl::onOpenSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, d.get());
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Impl::onCloseSocket);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, d.get());
    curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &Impl::onSocketOptions);
    curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, d.get());
    curl_easy_setopt(e, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(e, CURLOPT_QUOTE, nullptr);
    prepareTls();
}

void FtpClient::prepareTls()
{
    CURL* e = d->easy;
    if (!usesTls()) {
        curl_easy_setopt(e, CURLOPT_USE_SSL, long(CURLUSESSL_NONE));
        curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, nullptr);
        return;
    }
    // Control and data protected, or nothing at all: a server without AUTH TLS (or one
    // refusing PROT P) is a failure, never a reason to go on in clear.
    curl_easy_setopt(e, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    curl_easy_setopt(e, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS));
    curl_easy_setopt(e, CURLOPT_FTP_SSL_CCC, long(CURLFTPSSL_CCC_NONE));
    curl_easy_setopt(e, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    // The data connections resume the control connection's session: servers refuse data
    // from a connection that cannot show it belongs to the one that logged in.
    curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 1L);
    // The verdict on the certificate is TlsTrust's, given inside the handshake (CA store
    // and host name, else the user's fingerprints). libcurl's own checks would come after
    // the handshake and cannot accept a certificate the user chose to trust.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &TlsTrust::onSslContext);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &d->trust);
    d->trust.reset(QStringLiteral("%1:%2").arg(m_hostName).arg(m_port), m_hostName, m_trusted);
}

void FtpClient::idle()
{
    if (m_onIdle)
        m_onIdle();
}

void FtpClient::deliver(Transfer* t)
{
    if (t == nullptr || !t->isPut || !t->begun)
        return;
    if (!t->beginSent) {
        t->beginSent = true;
        t->lastReport = Clock::now();
        if (m_onWorkBegin)
            m_onWorkBegin(t->total);
    }
    const qint64 sent = t->acked;
    if (sent != t->reported &&
        (sent == t->total || t->reported < 0 || msSince(t->lastReport) >= m_progressIntervalMs)) {
        t->reported = sent;
        t->lastReport = Clock::now();
        if (m_onWork)
            m_onWork(sent);
    }
}

QString FtpClient::reachedText(const Transfer* t) const
{
    return QStringLiteral("%1 of %2 bytes reached the server").arg(t->acked.load()).arg(t->total);
}

QString FtpClient::lostWhileStoring(const Transfer* t, const QString& why) const
{
    return QStringLiteral("Connection to FTP server %1 lost while storing \"%2\" (%3): %4")
        .arg(serverName(), t->remoteName, reachedText(t), why);
}

QString FtpClient::replyFailure(const Transfer* t, const QString& reply) const
{
    return QStringLiteral("Storing \"%1\" on %2 failed (%3): %4")
        .arg(t->remoteName, serverName(), reachedText(t), reply);
}

// libcurl's thread. During a store every wait is timed here, from the last sign of life,
// and libcurl's own limits are set well behind ours: one deadline decides, and the message
// says where the store stood.
bool FtpClient::checkLimits(Transfer* t)
{
    if (!t->abortReason.isEmpty())
        return true;
    if (!t->isPut)
        return false; // connect, login, folder: libcurl's own connect and reply limits
    const qint64 quiet = msSince(t->lastMove);
    if (!t->failureReply.isEmpty()) {
        t->abortReason = replyFailure(t, t->failureReply);
    } else if (t->controlClosed) {
        t->abortReason = lostWhileStoring(t, QStringLiteral("the server closed the connection"));
    } else if (!t->begun) {
        if (quiet > m_replyTimeoutMs)
            t->abortReason =
                QStringLiteral("FTP server %1 stopped answering while storing \"%2\" (no reply "
                               "within %3 s).")
                    .arg(serverName(), t->remoteName, seconds(m_replyTimeoutMs));
    } else if (!t->dataSocketSeen && usesActiveMode() && t->sent == 0) {
        if (quiet > m_replyTimeoutMs)
            t->abortReason = QStringLiteral("FTP server %1 could not open the data connection "
                                            "for \"%2\" (active mode): no connection within "
                                            "%3 s.")
                                 .arg(serverName(), t->remoteName, seconds(m_replyTimeoutMs));
    } else if (!t->drained) {
        if (quiet > m_stallTimeoutMs)
            t->abortReason =
                QStringLiteral("Upload of \"%1\" to %2 stalled: no data moved for "
                               "%3 s (%4).")
                    .arg(t->remoteName, serverName(), seconds(m_stallTimeoutMs), reachedText(t));
    } else if (quiet > m_replyTimeoutMs) {
        t->abortReason = QStringLiteral("FTP server %1 did not confirm the upload of \"%2\" "
                                        "within %3 s.")
                             .arg(serverName(), t->remoteName, seconds(m_replyTimeoutMs));
    }
    if (t->abortReason.isEmpty())
        return false;
    // All but a refusal by the server and a data connection that never opened are breaks
    // on the way, which a new connection may continue.
    t->broken = t->failureReply.isEmpty()
                    ? !(t->begun && !t->dataSocketSeen && usesActiveMode() && t->sent == 0)
                    : isBreakReply(t->failureReply);
    t->abortTime = Clock::now();
    return true;
}

// Runs one request to its end, calling the idle handler between slices. Returns libcurl's
// result code.
int FtpClient::perform(const QString& url, Transfer* t)
{
    CURL* e = d->easy;
    const QByteArray urlBytes = url.toUtf8();
    curl_easy_setopt(e, CURLOPT_URL, urlBytes.constData());
    d->errorBuffer[0] = '\0';
    d->partialLine.clear();
    d->lastReply.clear();
    d->transfer = t;
    d->done = false;

    // libcurl works on its own thread; this one raises the notifications and calls the
    // idle handler until the request is over. Nothing else touches libcurl meanwhile.
    CURLcode result = CURLE_OK;
    std::thread worker([this, &result] {
        const CURLcode r = d->runRequest();
        std::lock_guard lock(d->mutex);
        result = r;
        d->done = true;
        d->finished.notify_all();
    });
    try {
        RaiseUntilDone(
            d->mutex, d->finished, d->done, m_idleIntervalMs, [this, t] { deliver(t); },
            [this] { idle(); });
    } catch (...) {
        // A notification or the idle handler threw: libcurl's thread must be stopped and
        // joined before anything it uses goes away.
        d->cancelled = true;
        worker.join();
        d->cancelled = false;
        d->killSockets();
        d->transfer = nullptr;
        throw;
    }
    worker.join();
    d->transfer = nullptr;

    curl_off_t connectTime = 0;
    if (curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connectTime) == CURLE_OK && connectTime > 0)
        m_opened = true;
    switch (result) {
    case CURLE_OK:
        d->controlUsable = m_opened;
        break;
    case CURLE_REMOTE_ACCESS_DENIED: // a refused CWD or STOR leaves the session fine
    case CURLE_UPLOAD_FAILED:
    case CURLE_FTP_COULDNT_SET_TYPE:
        break;
    default:
        d->killSockets();
        break;
    }
    return int(result);
}

void FtpClient::run(const QString& url, Transfer* t, const QString& step)
{
    const int code = request(url, t);
    if (code != CURLE_OK)
        throwFailure(code, step, t);
}

int FtpClient::request(const QString& url, Transfer* t)
{
    if (m_busy)
        throw UserError(QStringLiteral("The FTP client is busy with another request."));
    m_busy = true;
    struct Unbusy
    {
        bool& busy;
        ~Unbusy() { busy = false; }
    } unbusy{m_busy};
    return perform(url, t);
}

void FtpClient::throwFailure(int code, const QString& step, Transfer* t)
{
    if (usesTls() && d->trust.refused())
        throwNotTrusted();
    const QString server = serverName();
    const QString reply = d->lastReply;
    // The server's reply, else libcurl's text for the code. libcurl's error buffer is not
    // used: it keeps the first note of a request, which may be about something else.
    const QString why =
        !reply.isEmpty() ? reply : QString::fromUtf8(curl_easy_strerror(CURLcode(code)));
    long osError = 0;
    curl_easy_getinfo(d->easy, CURLINFO_OS_ERRNO, &osError);
    const QString system =
        osError != 0 ? QString::fromLocal8Bit(strerror(int(osError))) : QString();

    if (t != nullptr && t->isPut) {
        if (!t->readError.isEmpty())
            throw UserError(
                QStringLiteral("Cannot read local file \"%1\": %2")
                    .arg(t->file != nullptr ? t->file->fileName() : QString(), t->readError));
        if (!t->abortReason.isEmpty()) {
            if (t->broken)
                throw FtpTransferBroken(t->abortReason);
            throw UserError(t->abortReason);
        }
        // Whatever broke, a failure reply the server gave about the data says why.
        QString failure = t->failureReply;
        if (failure.isEmpty() && t->begun && replyCode(reply) >= 400)
            failure = reply;
        if (!failure.isEmpty()) {
            if (isBreakReply(failure))
                throw FtpTransferBroken(replyFailure(t, failure));
            throw UserError(replyFailure(t, failure));
        }
        if (t->controlClosed)
            throw FtpTransferBroken(
                lostWhileStoring(t, QStringLiteral("the server closed the connection")));
    }

    switch (CURLcode(code)) {
    case CURLE_COULDNT_RESOLVE_HOST:
        throw UserError(
            QStringLiteral("FTP server %1 not found (the name does not resolve).").arg(server));
    case CURLE_COULDNT_CONNECT:
        if (osError == ECONNREFUSED)
            throw UserError(
                QStringLiteral("Cannot connect to FTP server %1: connection refused.").arg(server));
        throw UserError(QStringLiteral("Cannot connect to FTP server %1: %2")
                            .arg(server, system.isEmpty() ? why : system));
    case CURLE_USE_SSL_FAILED:
        throw UserError(QStringLiteral("FTP server %1 does not offer TLS (%2); nothing was sent "
                                       "in clear. Choose plain FTP only if the server is on a "
                                       "network you trust.")
                            .arg(server, reply.isEmpty() ? QStringLiteral("AUTH TLS refused")
                                                         : QStringLiteral("AUTH TLS: ") + reply));
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER: {
        // libcurl's note names what the TLS library said ("wrong version number", ...).
        const QString detail = QString::fromUtf8(d->errorBuffer).trimmed();
        throw UserError(QStringLiteral("TLS with FTP server %1 failed %2: %3. Check that the "
                                       "protocol and port in the FTP settings are the "
                                       "server's.")
                            .arg(server, step,
                                 detail.isEmpty()
                                     ? QString::fromUtf8(curl_easy_strerror(CURLcode(code)))
                                     : detail));
    }
    case CURLE_LOGIN_DENIED:
        throw UserError(QStringLiteral("Login to %1 refused: %2").arg(server, why));
    case CURLE_REMOTE_ACCESS_DENIED:
        if (!t->isPut)
            throw UserError(QStringLiteral("Cannot change to folder \"%1\" on %2: %3")
                                .arg(t->dir, server, why));
        break;
    case CURLE_UPLOAD_FAILED:
        throw UserError(
            QStringLiteral("Storing \"%1\" on %2 refused: %3").arg(t->remoteName, server, why));
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_FTP_PORT_FAILED:
        throw UserError(QStringLiteral("FTP server %1 could not open the data connection for "
                                       "\"%2\" (active mode): %3")
                            .arg(server, t->remoteName, why));
    case CURLE_OPERATION_TIMEDOUT:
        if (!m_opened)
            throw UserError(
                QStringLiteral("Cannot connect to FTP server %1: no answer within %2 s.")
                    .arg(server, seconds(m_connectTimeoutMs)));
        // libcurl counts the greeting and the login as part of connecting, so there the
        // connect limit applies too, whichever of the two runs out first.
        throw UserError(
            QStringLiteral("FTP server %1 stopped answering %2 (no reply within %3 s).")
                .arg(server, step,
                     seconds(step == LoginStep() ? qMin(m_connectTimeoutMs, m_replyTimeoutMs)
                                                 : m_replyTimeoutMs)));
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_READ_ERROR:
        if (t != nullptr && !t->abortReason.isEmpty())
            throw UserError(t->abortReason);
        break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: {
        QString lost = QString::fromUtf8(curl_easy_strerror(CURLcode(code)));
        if (!system.isEmpty())
            lost += QStringLiteral(" (%1)").arg(system);
        if (t != nullptr && t->isPut)
            throw FtpTransferBroken(lostWhileStoring(t, lost));
        throw UserError(
            QStringLiteral("Connection to FTP server %1 lost %2: %3").arg(server, step, lost));
    }
    default:
        break;
    }
    throw UserError(QStringLiteral("FTP error with server %1 %2: %3").arg(server, step, why));
}

SftpSession& FtpClient::sftp()
{
    if (!m_sftp)
        m_sftp = std::make_unique<SftpSession>(*this);
    return *m_sftp;
}

void FtpClient::throwNotTrusted()
{
    const FtpPeerIdentity& id = d->trust.identity();
    if (id.problem == FtpPeerIdentity::Problem::Changed)
        throw FtpPeerNotTrusted(
            QStringLiteral("WARNING: the certificate of FTP server %1 has changed: it presents "
                           "%2 (%3), but %4 was trusted for it. Someone may be intercepting "
                           "the connection; nothing was sent. It is refused until the server's "
                           "administrator confirms the new certificate.")
                .arg(id.server, id.fingerprint, id.reason, id.trustedFingerprint),
            id);
    throw FtpPeerNotTrusted(QStringLiteral("The certificate of FTP server %1 is not trusted (%2): "
                                           "%3, issued to \"%4\" by \"%5\". Nothing was sent. "
                                           "Trust it only if you know it is the server's.")
                                .arg(id.server, id.reason, id.fingerprint, id.subject, id.issuer),
                            id);
}

void FtpClient::connectAndLogin()
{
    if (m_protocol == FtpProtocol::Sftp) {
        // Open once a connection was made, even if the login then failed: its end is still
        // announced to the caller, as with FTP.
        struct Opened
        {
            FtpClient* self;
            ~Opened() { self->m_opened = self->m_sftp && self->m_sftp->wasOpened(); }
        } opened{this};
        sftp().connectAndLogin();
        return;
    }
    prepare();
    Transfer t;
    m_dir.clear();
    run(baseUrl() + u'/', &t, LoginStep());
    m_opened = true;
}

void FtpClient::changeDir(const QString& dir)
{
    if (m_protocol == FtpProtocol::Sftp)
        return sftp().changeDir(dir);
    checkField(QStringLiteral("remote folder"), dir);
    if (dir.isEmpty()) {
        // The login folder. An empty CWD is an error on most servers, so none is sent.
        m_dir.clear();
        return;
    }
    prepare();
    Transfer t;
    t.dir = dir;
    run(baseUrl() + u'/' + encodePath(dir) + u'/', &t,
        QStringLiteral("while changing to folder \"%1\"").arg(dir));
    m_dir = dir;
}

void FtpClient::put(const QString& localPath, const QString& remoteName, qint64 from)
{
    if (m_protocol == FtpProtocol::Sftp)
        return sftp().put(localPath, remoteName, from);
    checkField(QStringLiteral("remote file name"), remoteName);
    if (remoteName.isEmpty())
        throw UserError(QStringLiteral("No remote file name given for \"%1\".").arg(localPath));
    prepare();

    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        throw UserError(
            QStringLiteral("Cannot read local file \"%1\": %2").arg(localPath, file.errorString()));

    Transfer t;
    t.isPut = true;
    t.file = &file;
    t.total = file.size();
    t.remoteName = remoteName;
    t.dir = m_dir;
    if (from > 0) {
        if (from > t.total || !file.seek(from))
            throw UserError(QStringLiteral("Cannot continue storing \"%1\" at byte %2: the local "
                                           "file \"%3\" has only %4 bytes.")
                                .arg(remoteName)
                                .arg(from)
                                .arg(localPath)
                                .arg(t.total));
        t.offset = from;
        t.read = from;
        t.acked = from;
    }

    QString url = baseUrl() + u'/';
    if (!m_dir.isEmpty())
        url += encodePath(m_dir) + u'/';
    url += encodePath(remoteName);

    CURL* e = d->easy;
    curl_easy_setopt(e, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    // No size for libcurl: it would end the data connection on the last byte handed over,
    // without asking for the end of the file, where the wait for the server's
    // acknowledgement is. The reads stop at the size instead, and the count is checked below.
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, curl_off_t(-1));
    curl_easy_setopt(e, CURLOPT_APPEND, from > 0 ? 1L : 0L);
    // Our own limits time every wait of a store (checkLimits); libcurl's stay well behind,
    // so that they never race ours for the outcome.
    const long behind = (qMax(m_replyTimeoutMs, m_stallTimeoutMs) + 999) / 1000 + 10;
    curl_easy_setopt(e, CURLOPT_FTP_RESPONSE_TIMEOUT, behind);
    curl_easy_setopt(e, CURLOPT_ACCEPTTIMEOUT_MS, behind * 1000);
    t.lastMove = Clock::now();

    struct EndNotice
    {
        FtpClient* self;
        Transfer& t;
        ~EndNotice()
        {
            curl_easy_setopt(self->d->easy, CURLOPT_UPLOAD, 0L);
            curl_easy_setopt(self->d->easy, CURLOPT_NOBODY, 1L);
            curl_easy_setopt(self->d->easy, CURLOPT_FTP_RESPONSE_TIMEOUT,
                             long((self->m_replyTimeoutMs + 999) / 1000));
            curl_easy_setopt(self->d->easy, CURLOPT_ACCEPTTIMEOUT_MS, long(self->m_replyTimeoutMs));
            if (!t.beginSent || !self->m_onWorkEnd)
                return;
            // Runs while a failure may already be on its way up: a second exception from the
            // handler must not end the program.
            try {
                self->m_onWorkEnd();
            } catch (...) {
            }
        }
    };
    {
        EndNotice end{this, t};
        run(url, &t, QStringLiteral("while storing \"%1\"").arg(remoteName));
        if (t.read != t.total)
            throw UserError(QStringLiteral("Cannot read local file \"%1\": it became shorter "
                                           "while it was stored (%2 of %3 bytes read).")
                                .arg(localPath)
                                .arg(t.read)
                                .arg(t.total));
        // A store the server confirmed: make sure begin and the final count went out even
        // when the whole file went in one slice (or had no bytes at all).
        t.begun = true;
        t.sent = t.total - t.offset;
        t.acked = t.total;
        deliver(&t);
    }
}

QString FtpClient::folderUrl() const
{
    QString url = baseUrl() + u'/';
    if (!m_dir.isEmpty())
        url += encodePath(m_dir) + u'/';
    return url;
}

qint64 FtpClient::size(const QString& remoteName)
{
    if (m_protocol == FtpProtocol::Sftp)
        return sftp().size(remoteName);
    checkField(QStringLiteral("remote file name"), remoteName);
    prepare();
    Transfer t;
    t.remoteName = remoteName;
    t.dir = m_dir;
    // A request without a body on a file: TYPE I and SIZE, nothing is transferred.
    const QString step = QStringLiteral("while asking for the size of \"%1\"").arg(remoteName);
    const int code = request(folderUrl() + encodePath(remoteName), &t);
    if (code == CURLE_REMOTE_FILE_NOT_FOUND)
        return NoSuchFile;
    if (code != CURLE_OK)
        throwFailure(code, step, &t);
    curl_off_t length = -1;
    if (curl_easy_getinfo(d->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
        length < 0)
        return UnknownSize;
    return qint64(length);
}

void FtpClient::rename(const QString& from, const QString& to)
{
    if (m_protocol == FtpProtocol::Sftp)
        return sftp().rename(from, to);
    checkField(QStringLiteral("remote file name"), from);
    checkField(QStringLiteral("remote file name"), to);
    prepare();
    struct curl_slist* commands =
        curl_slist_append(nullptr, (QStringLiteral("RNFR ") + from).toUtf8().constData());
    commands = curl_slist_append(commands, (QStringLiteral("RNTO ") + to).toUtf8().constData());
    curl_easy_setopt(d->easy, CURLOPT_QUOTE, commands);
    Transfer t;
    t.remoteName = to;
    t.dir = m_dir;
    struct Commands
    {
        CURL* easy;
        curl_slist* list;
        ~Commands()
        {
            curl_easy_setopt(easy, CURLOPT_QUOTE, nullptr);
            curl_slist_free_all(list);
        }
    };
    int code = CURLE_OK;
    {
        Commands owner{d->easy, commands};
        code = request(folderUrl(), &t);
    }
    if (code == CURLE_QUOTE_ERROR)
        throw UserError(QStringLiteral("Renaming \"%1\" to \"%2\" on %3 refused: %4")
                            .arg(from, to, serverName(), d->lastReply));
    if (code != CURLE_OK)
        throwFailure(code, QStringLiteral("while renaming \"%1\" to \"%2\"").arg(from, to), &t);
}

void FtpClient::disconnect()
{
    const bool wasOpened = m_opened;
    m_opened = false;
    if (m_sftp)
        m_sftp->disconnect();
    if (d->easy != nullptr && !m_busy) {
        // A polite QUIT when the connection is still alive, bounded by our own timeouts;
        // a dead or missing connection is never reopened just to be closed.
        if (wasOpened && d->controlUsable) {
            struct curl_slist* quit = curl_slist_append(nullptr, "QUIT");
            curl_easy_setopt(d->easy, CURLOPT_QUOTE, quit);
            d->refuseNewSockets = true;
            m_busy = true;
            Transfer t;
            QString url = baseUrl() + u'/';
            if (!m_dir.isEmpty())
                url += encodePath(m_dir) + u'/'; // same folder: no CWD before the QUIT
            perform(url, &t);
            m_busy = false;
            m_opened = false;
            d->refuseNewSockets = false;
            curl_easy_setopt(d->easy, CURLOPT_QUOTE, nullptr);
            curl_slist_free_all(quit);
        }
        d->refuseNewSockets = true;
        d->killSockets();
        d->reset();
        d->refuseNewSockets = false;
    }
    m_dir.clear();
    if (wasOpened && m_onDisconnected)
        m_onDisconnected();
}
