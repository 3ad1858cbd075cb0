#include "platform/ftp/CurlTransport.h"

#include "platform/ftp/CurlFailure.h"
#include "platform/ftp/CurlRequest.h"
#include "platform/ftp/FtpCheckMessages.h"
#include "platform/ftp/FtpMessages.h"
#include "platform/ftp/WorkerWait.h"

#include <QFile>

#include <mutex>

using CurlRequest::encodePath;
using CurlRequest::QuoteCommands;
using CurlRequest::replySeconds;
using WorkerWait::Clock;

namespace {

void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

CurlTransport::CurlTransport(const FtpSettings& settings, const FtpHandlers& handlers)
    : m_settings(settings), m_handlers(handlers)
{
    d.overLimit = [this](CurlTransfer* t) { return CurlFailure::overLimit(*t, m_settings); };
}

CurlTransport::~CurlTransport()
{
    d.refuseNewSockets = true;
    d.killSockets();
}

QString CurlTransport::baseUrl() const
{
    // ftps:// is TLS from the first byte; explicit TLS is ftp:// with AUTH TLS required.
    return QStringLiteral("%1://%2:%3")
        .arg(m_settings.protocol == FtpProtocol::FtpImplicitTls ? QStringLiteral("ftps")
                                                                : QStringLiteral("ftp"))
        .arg(m_address.urlHost())
        .arg(m_address.port);
}

// Every request names no folder: FtpWorkingFolder's CWDs go before it (see there).
QString CurlTransport::rootUrl() const
{
    return baseUrl() + u'/';
}

void CurlTransport::prepare()
{
    // A request from a handler while another runs: libcurl's handle is the other's.
    if (m_busy)
        throw UserError(FtpText::busy());
    globalInit();
    m_address = ServerAddress::parse(m_settings.host, FtpDefaultPort(m_settings.protocol));
    d.controlPort = m_address.port;
    if (!d.open())
        throw UserError(FtpText::notStarted(FtpText::ftpKind()));

    CURL* e = d.easy;
    const QByteArray user = m_settings.user.toUtf8();
    const QByteArray password = m_settings.password.toUtf8();
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, m_settings.usesTls() ? "ftp,ftps" : "ftp");
    curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(e, CURLOPT_PASSWORD, password.constData());
    // A proxy from the environment would silently change where the archive goes.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    // A name is reached over IPv4, as before; an IPv6 address can only be reached over IPv6.
    curl_easy_setopt(e, CURLOPT_IPRESOLVE,
                     long(m_address.isIpv6() ? CURL_IPRESOLVE_V6 : CURL_IPRESOLVE_V4));
    // The control connection idles for the whole of a long store; routers drop idle
    // connections, and with it the server's final reply. Keep-alive probes keep it open.
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 60L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 30L);
    curl_easy_setopt(e, CURLOPT_APPEND, 0L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(m_settings.connectTimeoutMs));
    curl_easy_setopt(e, CURLOPT_FTP_RESPONSE_TIMEOUT, replySeconds(m_settings.replyTimeoutMs));
    curl_easy_setopt(e, CURLOPT_ACCEPTTIMEOUT_MS, long(m_settings.replyTimeoutMs));
    curl_easy_setopt(e, CURLOPT_FTPPORT, m_settings.usesActiveMode() ? "-" : nullptr);
    curl_easy_setopt(e, CURLOPT_FTP_USE_EPSV, 1L); // passive: EPSV, then PASV
    curl_easy_setopt(e, CURLOPT_FTP_USE_EPRT, 0L);
    curl_easy_setopt(e, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(e, CURLOPT_TRANSFERTEXT, 0L);
    d.installCallbacks();
    curl_easy_setopt(e, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(e, CURLOPT_QUOTE, nullptr);
    prepareTls();
}

void CurlTransport::prepareTls()
{
    CURL* e = d.easy;
    if (!m_settings.usesTls()) {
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
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &d.trust);
    d.trust.reset(m_address.hostPort(), m_address.host, m_settings.trusted);
}

// Runs one request to its end on libcurl's thread while this one raises the notifications
// and calls the idle handler. Returns libcurl's result code.
int CurlTransport::perform(const QString& url, CurlTransfer* t, ProgressThrottle* progress)
{
    CURL* e = d.easy;
    const QByteArray urlBytes = url.toUtf8();
    curl_easy_setopt(e, CURLOPT_URL, urlBytes.constData());
    d.errorBuffer[0] = '\0';
    d.partialLine.clear();
    d.lastReply.clear();
    d.replyLines.clear();
    d.transfer = t;
    CURLcode result = CURLE_OK;
    WorkerWait::Request request;
    request.work = [this, &result] { result = d.runRequest(); };
    request.deliver = [progress, t] {
        if (progress != nullptr)
            progress->deliver(*t);
    };
    request.idle = [this] {
        if (m_handlers.idle)
            m_handlers.idle();
    };
    request.cancel = [this] { d.cancelled = true; };
    try {
        WorkerWait::RunOnWorker(m_busy, m_settings.idleIntervalMs, request);
    } catch (...) {
        // A handler threw: the connection is not used again.
        d.cancelled = false;
        d.killSockets();
        d.transfer = nullptr;
        throw;
    }
    d.transfer = nullptr;
    settle(result);
    return int(result);
}

// What a finished request leaves: whether a connection was made, and whether the control
// connection may be used again.
void CurlTransport::settle(CURLcode result)
{
    curl_off_t connectTime = 0;
    if (curl_easy_getinfo(d.easy, CURLINFO_CONNECT_TIME_T, &connectTime) == CURLE_OK &&
        connectTime > 0)
        m_opened = true;
    switch (result) {
    case CURLE_OK:
        d.controlUsable = m_opened;
        break;
    case CURLE_REMOTE_ACCESS_DENIED: // a refused CWD or STOR leaves the session fine
    case CURLE_UPLOAD_FAILED:
    case CURLE_FTP_COULDNT_SET_TYPE:
        break;
    default:
        d.killSockets();
        break;
    }
}

void CurlTransport::run(const QString& url, CurlTransfer* t, const QString& step,
                        ProgressThrottle* progress)
{
    const int code = perform(url, t, progress);
    if (code != CURLE_OK)
        CurlFailure::raise(d, m_settings, code, step, *t, m_opened);
}

void CurlTransport::connectAndLogin()
{
    prepare();
    m_features.reset();
    m_binary = false;
    CurlTransfer t;
    m_folder.choose(QString());
    run(rootUrl(), &t, FtpText::loggingIn());
    m_folder.loggedIn(d.replyLines);
    m_opened = true;
}

// The CWD goes out at once, so that a folder that is not there fails here; none when the
// server is in that folder already. Its refusal is read here ("*"): libcurl drops a
// connection on any refused command of ours, and the session is still good.
void CurlTransport::changeDir(const QString& dir)
{
    const QString before = m_folder.dir();
    m_folder.choose(dir);
    QStringList cwd = m_folder.commands();
    if (cwd.isEmpty())
        return;
    cwd.last().prepend(u'*');
    prepare();
    CurlTransfer t;
    t.dir = dir;
    const QuoteCommands quoted(d.easy, cwd);
    const int code = perform(rootUrl(), &t);
    const int reply = FtpReplyCode(d.lastReply);
    if (code == CURLE_OK && reply >= 200 && reply < 300) {
        m_folder.arrived();
        return;
    }
    m_folder.lost();
    m_folder.choose(before);
    if (code == CURLE_OK && reply >= 400 && reply < 500)
        d.killSockets(); // a server going away (421)
    if (code == CURLE_OK || code == CURLE_QUOTE_ERROR)
        throw UserError(FtpText::folderFailed(dir, shown(), d.lastReply));
    CurlFailure::raise(d, m_settings, code, FtpText::changingTo(dir), t, m_opened);
}

void CurlTransport::openStore(QFile& file, CurlTransfer& t, const QString& localPath, qint64 from)
{
    t.openSource(file, localPath, t.remoteName, from);
    t.isPut = true;
    t.file = &file;
    t.dir = m_folder.dir();
    t.offset = t.acked;
    t.read = t.acked;
}

void CurlTransport::prepareStore(qint64 from)
{
    CURL* e = d.easy;
    curl_easy_setopt(e, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    // No size for libcurl: it would end the data connection on the last byte handed over,
    // without asking for the end of the file, where the wait for the server's
    // acknowledgement is. The reads stop at the size instead, and the count is checked after.
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, curl_off_t(-1));
    curl_easy_setopt(e, CURLOPT_APPEND, from > 0 ? 1L : 0L);
    // Our own limits time every wait of a store (CurlFailure::overLimit); libcurl's stay
    // well behind, so that they never race ours for the outcome.
    const long behind =
        replySeconds(qMax(m_settings.replyTimeoutMs, m_settings.stallTimeoutMs)) + 10;
    curl_easy_setopt(e, CURLOPT_FTP_RESPONSE_TIMEOUT, behind);
    curl_easy_setopt(e, CURLOPT_ACCEPTTIMEOUT_MS, behind * 1000);
}

// The handle back as the other requests want it.
void CurlTransport::endStore()
{
    CURL* e = d.easy;
    curl_easy_setopt(e, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(e, CURLOPT_FTP_RESPONSE_TIMEOUT, replySeconds(m_settings.replyTimeoutMs));
    curl_easy_setopt(e, CURLOPT_ACCEPTTIMEOUT_MS, long(m_settings.replyTimeoutMs));
}

void CurlTransport::put(const QString& localPath, const QString& remoteName, qint64 from)
{
    prepare();
    QFile file(localPath);
    CurlTransfer t;
    t.remoteName = remoteName;
    openStore(file, t, localPath, from);
    prepareStore(from);
    t.lastMove = Clock::now();
    // Work end goes out after the handle is back to normal, whatever the outcome.
    const RememberHanded remember{*this, t.handed};
    ProgressThrottle progress(m_handlers, m_settings);
    struct EndStore
    {
        CurlTransport* self;
        ~EndStore() { self->endStore(); }
    } endStore{this};
    const QStringList cwd = m_folder.commands();
    const QuoteCommands quoted(d.easy, cwd);
    const int code = perform(rootUrl() + encodePath(remoteName), &t, &progress);
    followed(cwd, code);
    if (code != CURLE_OK)
        CurlFailure::raise(d, m_settings, code, FtpText::storing(remoteName), t, m_opened);
    m_binary = true; // libcurl set the type for the store
    if (t.read != t.total)
        throw UserError(FtpText::becameShorter(localPath, t.read, t.total));
    t.sent = t.total - t.offset;
    progress.finish(t);
}

// SIZE on its own, one round trip: libcurl's request for a file's size would add REST 0
// (asking whether the server can continue a download), and CWD and TYPE where it lost track.
// A size is the image type's: TYPE I goes first until this connection has sent it.
qint64 CurlTransport::size(const QString& remoteName)
{
    CurlTransfer t;
    t.remoteName = remoteName;
    QStringList commands;
    if (!m_binary)
        commands << QStringLiteral("TYPE I");
    // "*": a refused SIZE answers the question (no such file, sizes not told).
    commands << QStringLiteral("*SIZE ") + remoteName;
    const int code = quote(commands, t);
    if (code != CURLE_OK)
        CurlFailure::raise(d, m_settings, code, FtpText::askingSizeOf(remoteName), t, m_opened);
    m_binary = true;
    return sizeIn(d.lastReply, remoteName);
}

// The answer to SIZE: "213 <bytes>"; 550 is no such file, and any other refusal a server
// that does not tell sizes. A 4xx is a server in trouble, not an answer.
qint64 CurlTransport::sizeIn(const QString& reply, const QString& remoteName) const
{
    const int code = FtpReplyCode(reply);
    if (code == 213) {
        bool ok = false;
        const qint64 bytes = reply.section(u' ', 1, 1).toLongLong(&ok);
        return ok && bytes >= 0 ? bytes : FtpRemoteSize::UnknownSize;
    }
    if (code == 550)
        return FtpRemoteSize::NoSuchFile;
    if (code >= 500)
        return FtpRemoteSize::UnknownSize;
    throw UserError(FtpText::ftpError(shown(), FtpText::askingSizeOf(remoteName), reply));
}

// Sends `commands` on the control connection in the working folder; the replies are in
// d.replyLines after. A command starting with "*" may be refused without failing the rest.
int CurlTransport::quote(const QStringList& commands, CurlTransfer& t)
{
    prepare();
    t.dir = m_folder.dir();
    const QStringList cwd = m_folder.commands();
    const QuoteCommands quoted(d.easy, cwd + commands);
    const int code = perform(rootUrl(), &t);
    followed(cwd, code);
    return code;
}

// Where a request that began with the CWDs `cwd` left the server.
void CurlTransport::followed(const QStringList& cwd, int code)
{
    if (code == CURLE_OK)
        m_folder.arrived();
    else if (!cwd.isEmpty())
        m_folder.lost();
}

void CurlTransport::rename(const QString& from, const QString& to)
{
    CurlTransfer t;
    t.remoteName = to;
    const int code = quote({QStringLiteral("RNFR ") + from, QStringLiteral("RNTO ") + to}, t);
    if (code == CURLE_QUOTE_ERROR)
        throw UserError(FtpText::renameRefused(from, to, shown(), d.lastReply));
    if (code != CURLE_OK)
        CurlFailure::raise(d, m_settings, code, FtpText::renaming(from, to), t, m_opened);
}

bool CurlTransport::remove(const QString& remoteName)
{
    CurlTransfer t;
    t.remoteName = remoteName;
    const int code = quote({QStringLiteral("DELE ") + remoteName}, t);
    if (code == CURLE_OK)
        return true;
    if (code != CURLE_QUOTE_ERROR)
        CurlFailure::raise(d, m_settings, code, FtpText::removing(remoteName), t, m_opened);
    // 550 says "no such file" and "not allowed" alike: whether the file is there tells.
    const QString reply = d.lastReply;
    if (size(remoteName) == FtpRemoteSize::NoSuchFile)
        return false;
    throw UserError(FtpText::removeRefused(remoteName, shown(), reply));
}

const FtpFeatures& CurlTransport::features()
{
    if (!m_features) {
        CurlTransfer t;
        // "*": a server that does not know FEAT announces nothing, which is no failure.
        const int code = quote({QStringLiteral("*FEAT")}, t);
        if (code != CURLE_OK)
            CurlFailure::raise(d, m_settings, code, FtpText::askingFeatures(), t, m_opened);
        m_features = FtpFeatures::parse(d.replyLines);
    }
    return *m_features;
}

QByteArray CurlTransport::checksum(const QString& remoteName, FtpChecksum kind, qint64 from,
                                   qint64 to)
{
    const FtpFeatures& offered = features();
    if (!offered.offers(kind))
        throw UserError(
            FtpText::checksumNotOffered(FtpText::ftpKind(), shown(), FtpChecksumName(kind)));
    const QStringList commands = offered.commands(kind, remoteName, from, to);
    if (commands.isEmpty())
        throw UserError(FtpText::noRangeChecksum(shown(), FtpChecksumName(kind)));
    CurlTransfer t;
    t.remoteName = remoteName;
    const int code = quote(commands, t);
    if (code == CURLE_QUOTE_ERROR)
        throw UserError(FtpText::checksumRefused(remoteName, shown(), d.lastReply));
    if (code != CURLE_OK)
        CurlFailure::raise(d, m_settings, code, FtpText::checking(remoteName), t, m_opened);
    m_features->chose(kind);
    const QByteArray digest = offered.digestIn(d.replyLines, kind);
    if (digest.isEmpty())
        throw UserError(FtpText::checksumUnreadable(remoteName, shown(), d.lastReply));
    return digest;
}

// A polite QUIT when the connection is still alive, bounded by our own limits; a dead or
// missing connection is never reopened just to be closed. The same folder as before: no
// CWD before the QUIT. Without `waitForReply` the request ends once QUIT went out: after
// work that is checked, on a long link the wait would be a whole round trip of nothing.
void CurlTransport::sendQuit(bool waitForReply)
{
    const int limitMs = GoodbyeLimitMs(m_settings);
    curl_easy_setopt(d.easy, CURLOPT_FTP_RESPONSE_TIMEOUT, replySeconds(limitMs));
    const QuoteCommands quit(d.easy, {QStringLiteral("QUIT")});
    d.refuseNewSockets = true;
    d.leaveAfterQuit = !waitForReply;
    d.watchCommands(!waitForReply);
    CurlTransfer t;
    try {
        perform(rootUrl(), &t);
    } catch (...) {
        // The idle handler threw: the connection is dropped below all the same.
    }
    d.watchCommands(false);
    d.leaveAfterQuit = false;
    d.refuseNewSockets = false;
}

void CurlTransport::end(bool waitForGoodbye)
{
    const bool wasOpened = m_opened;
    m_opened = false;
    if (d.easy != nullptr && !m_busy) {
        if (wasOpened && d.controlUsable)
            sendQuit(waitForGoodbye);
        m_opened = false;
        d.refuseNewSockets = true;
        d.killSockets();
        d.reset();
        d.refuseNewSockets = false;
    }
    m_features.reset();
    m_folder.choose(QString());
}
