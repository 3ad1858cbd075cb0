#include "platform/ftp/CurlFailure.h"

#include "platform/ftp/FtpMessages.h"

#include <QFile>

#include <cerrno>
#include <cstring>

using WorkerWait::Clock;
using WorkerWait::msSince;
using WorkerWait::seconds;

namespace {

// 421 (the server ends the session) and 426 (the data connection was closed) end a store
// on the way; the other failure replies are the server's refusal (no space, ...).
bool isBreakReply(const QString& line)
{
    const int code = FtpReplyCode(line);
    return code == 421 || code == 426;
}

QString reachedText(const CurlTransfer& t)
{
    return FtpText::reached(t.acked.load(), t.total);
}

QString lostWhileStoring(const CurlTransfer& t, const QString& server, const QString& why)
{
    return FtpText::lostWhileStoring(FtpText::ftpKind(), server, t.remoteName, reachedText(t), why);
}

QString replyFailure(const CurlTransfer& t, const QString& server, const QString& reply)
{
    return FtpText::storeFailed(t.remoteName, server, reachedText(t), reply);
}

// The data connection of active mode never came, so nothing of the store began.
bool noActiveConnection(const CurlTransfer& t, const FtpSettings& s)
{
    return !t.dataSocketSeen && s.usesActiveMode() && t.sent == 0;
}

QString abortReason(const CurlTransfer& t, const FtpSettings& s)
{
    const qint64 quiet = msSince(t.lastMove);
    const QString server = s.shownServer();
    const QString replySecs = seconds(s.replyTimeoutMs);
    if (!t.failureReply.isEmpty())
        return replyFailure(t, server, t.failureReply);
    if (t.controlClosed)
        return lostWhileStoring(t, server, FtpText::closedByServer());
    if (!t.begun)
        return quiet > s.replyTimeoutMs
                   ? FtpText::stoppedAnswering(FtpText::ftpKind(), server,
                                               FtpText::storing(t.remoteName), replySecs)
                   : QString();
    if (noActiveConnection(t, s))
        return quiet > s.replyTimeoutMs ? FtpText::noDataConnection(server, t.remoteName, replySecs)
                                        : QString();
    if (!t.drained)
        return quiet > s.stallTimeoutMs
                   ? FtpText::stalled(t.remoteName, server, seconds(s.stallTimeoutMs),
                                      reachedText(t))
                   : QString();
    return quiet > s.replyTimeoutMs
               ? FtpText::notConfirmed(FtpText::ftpKind(), server, t.remoteName, replySecs)
               : QString();
}

[[noreturn]] void raiseNotTrusted(const FtpPeerIdentity& id)
{
    if (id.problem == FtpPeerIdentity::Problem::Changed)
        throw FtpPeerNotTrusted(FtpText::certificateChanged(id.server, id.fingerprint, id.reason,
                                                            id.trustedFingerprint),
                                id);
    throw FtpPeerNotTrusted(
        FtpText::certificateNotTrusted(id.server, id.reason, id.fingerprint, id.subject, id.issuer),
        id);
}

// What the store itself says, whatever libcurl's code: a read error, our own stop, the
// server's reply about the data, the server closing the connection.
void raiseStoreFailure(const CurlTransfer& t, const QString& server, const QString& reply)
{
    if (!t.readError.isEmpty())
        throw UserError(
            FtpText::cannotRead(t.file != nullptr ? t.file->fileName() : QString(), t.readError));
    if (!t.abortReason.isEmpty()) {
        if (t.broken)
            throw FtpTransferBroken(t.abortReason);
        throw UserError(t.abortReason);
    }
    // Whatever broke, a failure reply the server gave about the data says why.
    QString failure = t.failureReply;
    if (failure.isEmpty() && t.begun && FtpReplyCode(reply) >= 400)
        failure = reply;
    if (!failure.isEmpty()) {
        if (isBreakReply(failure))
            throw FtpTransferBroken(replyFailure(t, server, failure));
        throw UserError(replyFailure(t, server, failure));
    }
    if (t.controlClosed)
        throw FtpTransferBroken(lostWhileStoring(t, server, FtpText::closedByServer()));
}

// The server ended the session (421). A store that had not begun may still be tried
// again on a new connection, as after a 421 during the data.
[[noreturn]] void raiseSessionEnded(const CurlTransfer& t, const QString& server,
                                    const QString& step, const QString& reply)
{
    if (t.isPut)
        throw FtpTransferBroken(replyFailure(t, server, reply));
    throw UserError(FtpText::ftpError(server, step, reply));
}

QString curlText(int code)
{
    return QString::fromUtf8(curl_easy_strerror(CURLcode(code)));
}

// libcurl's note names what the TLS library said ("wrong version number", ...).
QString tlsDetail(const CurlConnection& c, int code)
{
    const QString detail = QString::fromUtf8(c.errorBuffer).trimmed();
    return detail.isEmpty() ? curlText(code) : detail;
}

QString lostReason(int code, const QString& system)
{
    QString lost = curlText(code);
    if (!system.isEmpty())
        lost += QStringLiteral(" (%1)").arg(system);
    return lost;
}

} // namespace

namespace CurlFailure {

bool overLimit(CurlTransfer& t, const FtpSettings& settings)
{
    if (!t.abortReason.isEmpty())
        return true;
    if (!t.isPut)
        return false; // connect, login, folder: libcurl's own connect and reply limits
    t.abortReason = abortReason(t, settings);
    if (t.abortReason.isEmpty())
        return false;
    // All but a refusal by the server and a data connection that never opened are breaks
    // on the way, which a new connection may continue.
    t.broken = t.failureReply.isEmpty() ? !(t.begun && noActiveConnection(t, settings))
                                        : isBreakReply(t.failureReply);
    t.abortTime = Clock::now();
    return true;
}

void raise(const CurlConnection& c, const FtpSettings& s, int code, const QString& step,
           const CurlTransfer& t, bool opened)
{
    if (s.usesTls() && c.trust.refused())
        raiseNotTrusted(c.trust.identity());
    const QString server = s.shownServer();
    const QString reply = c.lastReply;
    // The server's reply, else libcurl's text for the code. libcurl's error buffer is not
    // used: it keeps the first note of a request, which may be about something else.
    const QString why = !reply.isEmpty() ? reply : curlText(code);
    long osError = 0;
    curl_easy_getinfo(c.easy, CURLINFO_OS_ERRNO, &osError);
    const QString system =
        osError != 0 ? QString::fromLocal8Bit(strerror(int(osError))) : QString();
    if (t.isPut)
        raiseStoreFailure(t, server, reply);
    // libcurl reports a 421 as a timeout wherever it comes (as the greeting, in reply to
    // STOR, ...), at once: the server's own words say what happened.
    if (CURLcode(code) == CURLE_OPERATION_TIMEDOUT && FtpReplyCode(reply) == 421)
        raiseSessionEnded(t, server, step, reply);

    switch (CURLcode(code)) {
    case CURLE_COULDNT_RESOLVE_HOST:
        throw UserError(FtpText::notFound(FtpText::ftpKind(), server));
    case CURLE_COULDNT_CONNECT:
        if (osError == ECONNREFUSED)
            throw UserError(FtpText::connectionRefused(FtpText::ftpKind(), server));
        throw UserError(
            FtpText::cannotConnect(FtpText::ftpKind(), server, system.isEmpty() ? why : system));
    case CURLE_USE_SSL_FAILED:
        throw UserError(FtpText::noTls(server, reply));
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
        throw UserError(FtpText::tlsFailed(server, step, tlsDetail(c, code)));
    case CURLE_LOGIN_DENIED:
        throw UserError(FtpText::loginRefused(server, why));
    case CURLE_REMOTE_ACCESS_DENIED:
        if (!t.isPut)
            throw UserError(FtpText::folderFailed(t.dir, server, why));
        break;
    case CURLE_UPLOAD_FAILED:
        throw UserError(FtpText::storeRefused(t.remoteName, server, why));
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_FTP_PORT_FAILED:
        throw UserError(FtpText::activeModeFailed(server, t.remoteName, why));
    case CURLE_OPERATION_TIMEDOUT:
        if (!opened)
            throw UserError(
                FtpText::noAnswer(FtpText::ftpKind(), server, seconds(s.connectTimeoutMs)));
        // libcurl counts the greeting and the login as part of connecting, so there the
        // connect limit applies too, whichever of the two runs out first.
        throw UserError(FtpText::stoppedAnswering(
            FtpText::ftpKind(), server, step,
            seconds(step == FtpText::loggingIn() ? qMin(s.connectTimeoutMs, s.replyTimeoutMs)
                                                 : s.replyTimeoutMs)));
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_READ_ERROR:
        if (!t.abortReason.isEmpty())
            throw UserError(t.abortReason);
        break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        if (t.isPut)
            throw FtpTransferBroken(lostWhileStoring(t, server, lostReason(code, system)));
        throw UserError(FtpText::lost(FtpText::ftpKind(), server, step, lostReason(code, system)));
    default:
        break;
    }
    throw UserError(FtpText::ftpError(server, step, why));
}

} // namespace CurlFailure
