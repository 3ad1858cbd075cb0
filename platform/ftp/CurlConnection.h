#pragma once

#include "platform/ftp/ProgressThrottle.h"
#include "platform/ftp/TlsTrust.h"
#include "platform/ftp/WorkerWait.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <curl/curl.h>

#include <atomic>
#include <functional>
#include <set>

class QFile;

// What one request (login, folder check, store, quit) keeps while libcurl works on it. For
// a store, `begun`, `acked` and `total` are what its progress reports; `acked` counts the
// bytes the server's side acknowledged: what really reached it. Bytes that sit in our
// socket buffer are not progress, and their wait is not the server's silence.
struct CurlTransfer : StoreProgress
{
    bool isPut = false;
    QFile* file = nullptr;
    qint64 offset = 0; // where this store began in the file (a continued store)
    QString remoteName;
    QString dir;
    // A read or a listing: where the bytes the server sends go (libcurl's thread).
    QByteArray* received = nullptr;

    // Written by libcurl's thread, read by the caller's thread while the request runs.
    std::atomic<qint64> sent{0}; // bytes handed to the data connection so far

    // libcurl's thread only; the caller reads them after the request ended.
    // The last sign of life: a reply line before the data, a newly acknowledged byte
    // during it. Every limit of a store counts from here.
    WorkerWait::Clock::time_point lastMove{};
    WorkerWait::Clock::time_point nextLook{}; // observe() looks at the sockets from here on
    curl_socket_t dataSocket = CURL_SOCKET_BAD;
    bool dataSocketSeen = false;
    bool paused = false;  // the whole file is handed over; libcurl waits for our go
    bool drained = false; // ... and the server acknowledged all of it
    qint64 read = 0;      // bytes read from the file
    QString failureReply; // a 4xx/5xx reply the server sent while the data flowed
    bool controlClosed = false;
    QString abortReason; // set when we stop the transfer ourselves
    bool broken = false; // ... because it broke off: worth continuing on a new connection
    WorkerWait::Clock::time_point abortTime{};
    QString readError;
};

// libcurl's handles for one FTP connection and what its callbacks see: the request's
// transfer, the replies, and the sockets libcurl opened through us. The request runs on the
// worker thread (runRequest); the caller's thread touches nothing here meanwhile but
// `cancelled`.
struct CurlConnection
{
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    QByteArray partialLine;
    QString lastReply;
    QStringList replyLines; // every line the server sent during the request
    CurlTransfer* transfer = nullptr;
    // The transport's limits, asked on libcurl's thread: true when the request is to end.
    std::function<bool(CurlTransfer*)> overLimit;
    int controlPort = 21; // a connection to this port is the control connection
    bool refuseNewSockets = false;
    // Set by the caller's thread when it leaves a request early (a handler threw): the
    // request is dropped at libcurl's next turn, so the worker can be joined at once.
    std::atomic<bool> cancelled{false};
    // The sockets libcurl opened through us and has not closed yet: after a failure the
    // control connection is shut down here, so that nothing (libcurl's own QUIT on
    // cleanup included) can wait on a server that stopped answering.
    std::set<curl_socket_t> sockets;
    bool controlUsable = false;
    // The goodbye: the request ends as soon as QUIT went out, without its reply, and the
    // connection is shut down then (nothing is said after QUIT that could still matter).
    bool leaveAfterQuit = false;
    bool quitSent = false;
    curl_socket_t controlSocket = CURL_SOCKET_BAD;
    TlsTrust trust;

    CurlConnection() = default;
    ~CurlConnection() { reset(); }
    CurlConnection(const CurlConnection&) = delete;
    CurlConnection& operator=(const CurlConnection&) = delete;

    // Makes the handles when there are none; false when libcurl cannot.
    bool open();
    // Frees the handles (libcurl closes what is still open).
    void reset();
    void killSockets();
    // Points libcurl's callbacks at this object.
    void installCallbacks();
    // Watches the commands libcurl sends, for leaveAfterQuit.
    void watchCommands(bool on);
    // The whole request on libcurl's thread.
    CURLcode runRequest();

private:
    static size_t onHeader(char* data, size_t size, size_t count, void* user);
    static size_t onWrite(char* data, size_t size, size_t count, void* user);
    static size_t onRead(char* buffer, size_t size, size_t count, void* user);
    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow);
    static curl_socket_t onOpenSocket(void* user, curlsocktype purpose,
                                      struct curl_sockaddr* address);
    static int onSocketOptions(void* user, curl_socket_t s, curlsocktype purpose);
    static int onCloseSocket(void* user, curl_socket_t s);
    static int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* user);
    void takeReplyLine(const QString& line);
    void observe(CurlTransfer* t);
    void watchControl(CurlTransfer* t, int waitMs);
    bool resumeDrained(CurlTransfer* t);
};

// The reply code of a reply's last line ("452 No space"), or 0 for anything else
// (continuation lines "452-...", text, partial lines).
int FtpReplyCode(const QString& line);
