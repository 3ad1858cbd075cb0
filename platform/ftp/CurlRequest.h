#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <curl/curl.h>

// What every FTP request of CurlTransport builds on: names in URLs, limits in libcurl's
// units, and commands sent around a request.
namespace CurlRequest {

inline QString encodePath(const QString& part)
{
    // Everything but the unreserved characters is escaped, "/" included: libcurl decodes the
    // whole path before it splits off the file name, so a folder path still reaches the
    // server as one CWD argument, exactly as given.
    return QString::fromLatin1(QUrl::toPercentEncoding(part));
}

// A reply limit in whole seconds, as libcurl takes it.
inline long replySeconds(int ms)
{
    return long((ms + 999) / 1000);
}

// Commands sent before a request (CURLOPT_QUOTE), or right before its transfer command
// (CURLOPT_PREQUOTE), taken back when it is over.
struct QuoteCommands
{
    CURL* easy;
    CURLoption option;
    curl_slist* list = nullptr;

    QuoteCommands(CURL* e, const QStringList& commands, CURLoption o = CURLOPT_QUOTE)
        : easy(e), option(o)
    {
        for (const QString& command : commands)
            list = curl_slist_append(list, command.toUtf8().constData());
        curl_easy_setopt(easy, option, list);
    }
    ~QuoteCommands()
    {
        curl_easy_setopt(easy, option, nullptr);
        curl_slist_free_all(list);
    }
    QuoteCommands(const QuoteCommands&) = delete;
    QuoteCommands& operator=(const QuoteCommands&) = delete;
};

} // namespace CurlRequest
