#include "platform/ftp/CurlConnection.h"

#include <QFile>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using WorkerWait::Clock;
using WorkerWait::msSince;

namespace {

// How often a running store asks the kernel what the server acknowledged and looks at the
// control connection. libcurl calls back for every 64 KiB it sends, and those system calls on
// each of them took about a sixth of the store's CPU time on a loopback upload, where that CPU
// time is the store's speed. Progress goes out every 50 ms and the limits count in seconds.
constexpr auto kLookInterval = std::chrono::milliseconds(5);

// The last line of a reply is "NNN text"; continuation lines ("NNN-...") and the lines
// between them are not a reply's end.
bool isLastReplyLine(const QString& line)
{
    return line.size() >= 3 && line.at(0).isDigit() && line.at(1).isDigit() &&
           line.at(2).isDigit() && (line.size() == 3 || line.at(3) == u' ');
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

// The port a connection goes to; 0 when it cannot be told (the listening socket of
// active mode has none).
int portOf(const curl_sockaddr* address)
{
    if (address->family == AF_INET &&
        address->addrlen >= static_cast<unsigned>(sizeof(sockaddr_in)))
        return ntohs(reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_port);
    if (address->family == AF_INET6 &&
        address->addrlen >= static_cast<unsigned>(sizeof(sockaddr_in6)))
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_port);
    return 0;
}

} // namespace

int FtpReplyCode(const QString& line)
{
    return isLastReplyLine(line) ? line.left(3).toInt() : 0;
}

bool CurlConnection::open()
{
    if (multi == nullptr)
        multi = curl_multi_init();
    if (easy == nullptr)
        easy = curl_easy_init();
    return multi != nullptr && easy != nullptr;
}

void CurlConnection::reset()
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

void CurlConnection::killSockets()
{
    for (const curl_socket_t s : sockets)
        ::shutdown(s, SHUT_RDWR);
    controlUsable = false;
}

void CurlConnection::installCallbacks()
{
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlConnection::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    // What libcurl reports about a file (its size) must not go to standard output, which is
    // libcurl's default: only a read's or a listing's bytes are kept, in their transfer.
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlConnection::onWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &CurlConnection::onRead);
    curl_easy_setopt(easy, CURLOPT_READDATA, this);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &CurlConnection::onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &CurlConnection::onOpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlConnection::onCloseSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &CurlConnection::onSocketOptions);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, this);
}

void CurlConnection::watchCommands(bool on)
{
    quitSent = false;
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, on ? &CurlConnection::onDebug : nullptr);
    curl_easy_setopt(easy, CURLOPT_DEBUGDATA, on ? this : nullptr);
    curl_easy_setopt(easy, CURLOPT_VERBOSE, on ? 1L : 0L);
}

int CurlConnection::onDebug(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    auto* self = static_cast<CurlConnection*>(user);
    if (type == CURLINFO_HEADER_OUT && QByteArray(data, qsizetype(size)).startsWith("QUIT"))
        self->quitSent = true;
    return 0;
}

size_t CurlConnection::onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* self = static_cast<CurlConnection*>(user);
    const size_t n = size * count;
    self->partialLine.append(data, qsizetype(n));
    qsizetype eol;
    while ((eol = self->partialLine.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(self->partialLine.left(eol)).trimmed();
        self->partialLine.remove(0, eol + 1);
        self->replyLines.append(line);
        if (isLastReplyLine(line))
            self->takeReplyLine(line);
    }
    return n;
}

void CurlConnection::takeReplyLine(const QString& line)
{
    lastReply = line;
    CurlTransfer* t = transfer;
    if (t == nullptr || !t->isPut)
        return;
    t->lastMove = Clock::now();
    if (!t->begun && (line.startsWith(u"150") || line.startsWith(u"125")))
        t->begun = true;
}

size_t CurlConnection::onWrite(char* data, size_t size, size_t count, void* user)
{
    auto* self = static_cast<CurlConnection*>(user);
    CurlTransfer* t = self->transfer;
    if (t != nullptr && t->received != nullptr)
        t->received->append(data, qsizetype(size * count));
    return size * count;
}

size_t CurlConnection::onRead(char* buffer, size_t size, size_t count, void* user)
{
    auto* self = static_cast<CurlConnection*>(user);
    CurlTransfer* t = self->transfer;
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
    t->handed = t->read;
    return size_t(got);
}

// libcurl's thread, during a store: how far the server got, and whether it said something
// on the control connection while the data flowed.
void CurlConnection::observe(CurlTransfer* t)
{
    // The end of the data (paused) is always looked at: the store ends on it.
    const auto now = Clock::now();
    if (now < t->nextLook && !t->paused)
        return;
    t->nextLook = now + kLookInterval;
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

// A server that gives up on a store says so on the control connection (421, 451, 452, ...)
// and may drop the data connection, which libcurl does not read during the data. Looks
// without taking anything, so that libcurl still reads every reply itself. `waitMs`: how
// long to wait for a reply that has not come yet.
void CurlConnection::watchControl(CurlTransfer* t, int waitMs)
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
        if (FtpReplyCode(line) >= 400) {
            t->failureReply = line;
            return;
        }
    }
}

int CurlConnection::onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow)
{
    auto* self = static_cast<CurlConnection*>(user);
    CurlTransfer* t = self->transfer;
    if (t == nullptr)
        return 0;
    // libcurl waits for the reply after the data without coming back to runRequest, but it
    // comes here: a cancelled request ends from inside that wait too.
    if (self->cancelled)
        return 1;
    if (t->isPut) {
        if (ulnow > t->sent)
            t->sent = ulnow;
        self->observe(t);
    }
    return self->overLimit(t) ? 1 : 0;
}

// Every byte reached the server: libcurl may end the data and wait for the reply.
bool CurlConnection::resumeDrained(CurlTransfer* t)
{
    if (!t->paused || unacknowledged(t->dataSocket) > 0 || !t->abortReason.isEmpty())
        return false;
    t->paused = false;
    t->drained = true;
    curl_easy_pause(easy, CURLPAUSE_CONT);
    return true;
}

// Some waits inside libcurl block without coming back here (the reply after the data, for
// one), which is why the caller's thread does not run this itself.
CURLcode CurlConnection::runRequest()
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
        if (leaveAfterQuit && quitSent) {
            // Shut down before libcurl lets go of the connection: it would otherwise say
            // QUIT once more and wait for that reply.
            killSockets();
            break;
        }
        if (cancelled) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (transfer != nullptr && transfer->isPut) {
            observe(transfer);
            if (resumeDrained(transfer))
                continue;
        }
        // If libcurl does not come back through the progress function to be stopped, the
        // request is dropped here a moment later.
        if (transfer != nullptr && overLimit(transfer) && msSince(transfer->abortTime) > 1000) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // While the last bytes wait for the server's acknowledgement nothing wakes the poll;
        // look again soon, or every store ends up to a tenth of a second late. Every
        // millisecond: a look every 5 ms kept a store waiting 2.5 ms on average, 2% of the
        // benchmark's loopback upload of a 117 MB archive.
        const bool draining = transfer != nullptr && transfer->paused;
        curl_multi_poll(multi, nullptr, 0, draining ? 1 : 100, nullptr);
    }
    curl_multi_remove_handle(multi, easy);
    return result;
}

curl_socket_t CurlConnection::onOpenSocket(void* user, curlsocktype purpose,
                                           struct curl_sockaddr* address)
{
    auto* self = static_cast<CurlConnection*>(user);
    // Closing a connection must never open one (libcurl silently reconnects when the old
    // connection turned out dead).
    if (self->refuseNewSockets)
        return CURL_SOCKET_BAD;
    const curl_socket_t s = ::socket(address->family, address->socktype, address->protocol);
    if (s == CURL_SOCKET_BAD)
        return s;
    self->sockets.insert(s);
    if (purpose != CURLSOCKTYPE_IPCXN)
        return s;
    // A connection to the server's FTP port is the control connection; any other (passive
    // mode) carries the data of a store, a read or a listing.
    const int port = portOf(address);
    CurlTransfer* t = self->transfer;
    const bool carriesData = t != nullptr && (t->isPut || t->received != nullptr);
    if (port == self->controlPort || !carriesData) {
        self->controlSocket = s;
    } else if (port != 0 && t->isPut) { // not the listening socket of active mode
        t->dataSocket = s;
        t->dataSocketSeen = true;
    }
    return s;
}

// Active mode: the server's data connection, accepted by libcurl.
int CurlConnection::onSocketOptions(void* user, curl_socket_t s, curlsocktype purpose)
{
    auto* self = static_cast<CurlConnection*>(user);
    CurlTransfer* t = self->transfer;
    if (purpose == CURLSOCKTYPE_ACCEPT && t != nullptr && t->isPut) {
        t->dataSocket = s;
        t->dataSocketSeen = true;
    }
    return CURL_SOCKOPT_OK;
}

int CurlConnection::onCloseSocket(void* user, curl_socket_t s)
{
    auto* self = static_cast<CurlConnection*>(user);
    CurlTransfer* t = self->transfer;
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
