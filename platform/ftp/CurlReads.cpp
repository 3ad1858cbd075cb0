// FTP's reads of a stored file and listings of the working folder: the requests of
// CurlTransport that receive data.

#include "platform/ftp/CurlFailure.h"
#include "platform/ftp/CurlRequest.h"
#include "platform/ftp/CurlTransport.h"
#include "platform/ftp/FtpReadMessages.h"

using CurlRequest::encodePath;
using CurlRequest::QuoteCommands;
using CurlRequest::replySeconds;

// A request that opens a data connection in the chosen mode and keeps what the server sends
// in `t.received`: a read or a listing. libcurl ends a read that stops before the end of the
// file with the connection (FTP has no other way); the next request logs in anew, and goes
// to the working folder from the login folder.
int CurlTransport::receive(const QString& url, CurlTransfer& t, bool endsEarly)
{
    CURL* e = d.easy;
    curl_easy_setopt(e, CURLOPT_NOBODY, 0L);
    // A data connection on which nothing moves ends as a silent store does.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, replySeconds(m_settings.stallTimeoutMs));
    struct Restore
    {
        CURL* e;
        ~Restore()
        {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
            curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 0L);
            curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 0L);
            curl_easy_setopt(e, CURLOPT_RANGE, nullptr);
            curl_easy_setopt(e, CURLOPT_DIRLISTONLY, 0L);
            curl_easy_setopt(e, CURLOPT_IGNORE_CONTENT_LENGTH, 0L);
        }
    } restore{e};
    t.dir = m_folder.dir();
    const QStringList cwd = m_folder.commands();
    const QuoteCommands quoted(e, cwd);
    const int code = perform(url, &t);
    followed(cwd, code);
    // libcurl ends the connection after a read that stopped early (ABOR, then nothing can
    // be told of the session) and after most failures, and the server may end it on its side
    // a moment later. It is ended here at once, so that the next request never finds it half
    // alive: that one logs in anew and goes to the working folder from the login folder.
    if (code != CURLE_OK || endsEarly || d.controlSocket == CURL_SOCKET_BAD) {
        d.killSockets();
        m_folder.lost();
        m_binary = false;
        m_features.reset();
    }
    return code;
}

// A data connection that could not be opened says so in plain words, with the mode that may
// work instead; a file the server will not hand out is FtpReadRefused.
void CurlTransport::raiseReceive(int code, const QString& step, const CurlTransfer& t, bool reading)
{
    const int reply = FtpReplyCode(d.lastReply);
    const QString why =
        d.lastReply.isEmpty() ? QString::fromUtf8(curl_easy_strerror(CURLcode(code))) : d.lastReply;
    switch (CURLcode(code)) {
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_FTP_PORT_FAILED:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST:
        throw UserError(FtpText::dataConnectionFailed(shown(), m_settings.usesActiveMode(),
                                                      m_settings.usesTls(), why));
    case CURLE_COULDNT_CONNECT: // the control connection stands: it is the data's
        if (m_opened && d.controlSocket != CURL_SOCKET_BAD)
            throw UserError(FtpText::dataConnectionFailed(shown(), m_settings.usesActiveMode(),
                                                          m_settings.usesTls(), why));
        break;
    default:
        break;
    }
    if (reply == 425)
        throw UserError(FtpText::dataConnectionFailed(shown(), m_settings.usesActiveMode(),
                                                      m_settings.usesTls(), why));
    // No REST: the server cannot hand out part of a file.
    if (reading && CURLcode(code) == CURLE_QUOTE_ERROR)
        throw FtpReadRefused(FtpText::readRefused(t.remoteName, shown(), d.lastReply));
    if (reading && reply >= 500 && reply < 600)
        throw FtpReadRefused(FtpText::readRefused(t.remoteName, shown(), d.lastReply));
    CurlFailure::raise(d, m_settings, code, step, t, m_opened);
}

QByteArray CurlTransport::read(const QString& remoteName, qint64 from, qint64 length)
{
    prepare();
    QByteArray bytes;
    CurlTransfer t;
    t.remoteName = remoteName;
    t.received = &bytes;
    CURL* e = d.easy;
    // What the server sends is read to its end, whatever its SIZE says: libcurl would ask
    // for the size first and cut the read there, and a read back must see where the file
    // really ends. So libcurl is told nothing of the offset (its REST comes after the SIZE);
    // ours goes right before the RETR. A read that stops early is a range from byte 0 of
    // what the server sends.
    curl_easy_setopt(e, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    QByteArray range;
    if (length >= 0) {
        range = "0-" + QByteArray::number(length - 1);
        curl_easy_setopt(e, CURLOPT_RANGE, range.constData());
    }
    const QuoteCommands rest(
        e, from > 0 ? QStringList{QStringLiteral("REST %1").arg(from)} : QStringList(),
        CURLOPT_PREQUOTE);
    const int code = receive(rootUrl() + encodePath(remoteName), t, length >= 0);
    // A REST beyond the file's end: nothing there.
    if (code != CURLE_OK && FtpReplyCode(d.lastReply) == 554)
        return {};
    if (code != CURLE_OK)
        raiseReceive(code, FtpText::readingBack(remoteName), t, true);
    if (d.controlSocket != CURL_SOCKET_BAD)
        m_binary = true; // libcurl set the type for the read
    if (length >= 0 && bytes.size() > length)
        bytes.truncate(length);
    return bytes;
}

QStringList CurlTransport::list()
{
    prepare();
    QByteArray bytes;
    CurlTransfer t;
    t.received = &bytes;
    curl_easy_setopt(d.easy, CURLOPT_DIRLISTONLY, 1L);
    const int code = receive(rootUrl(), t, false);
    m_binary = false; // libcurl lists in ASCII type (TYPE A)
    // Some servers answer an empty folder's listing with "no files".
    if (code == CURLE_REMOTE_FILE_NOT_FOUND)
        return {};
    if (code != CURLE_OK)
        raiseReceive(code, FtpText::listing(), t, false);
    QStringList names;
    for (const QByteArray& line : bytes.split('\n')) {
        const QString name = QString::fromUtf8(line).remove(u'\r');
        if (!name.isEmpty())
            names << name;
    }
    return names;
}
