#include "platform/ftp/ServerAddress.h"

#include "platform/error/UserError.h"
#include "platform/ftp/FieldCheck.h"
#include "platform/ftp/FtpMessages.h"

namespace {

// Where the host ends and the port text begins: "[v6]:port", "host:port". -1 when the text
// names no port, and for a bare IPv6 address (more than one colon).
qsizetype portColon(const QString& text)
{
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        return close > 0 && text.mid(close + 1).startsWith(u':') ? close + 1 : -1;
    }
    return text.count(u':') == 1 ? text.indexOf(u':') : -1;
}

QString hostPart(const QString& text, qsizetype colon)
{
    const QString host = colon >= 0 ? text.left(colon) : text;
    if (host.startsWith(u'[') && host.endsWith(u']'))
        return host.mid(1, host.size() - 2);
    return host;
}

// 1 to 65535 in plain digits, else 0.
int portNumber(const QString& text)
{
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return 0;
    }
    bool ok = false;
    const int port = text.toInt(&ok);
    return ok && port >= 1 && port <= 65535 ? port : 0;
}

// Only what a host name or an address consists of: anything else would change what the
// URL handed to libcurl means.
bool isHostName(const QString& name)
{
    for (const QChar c : name) {
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'.' && c != u'-' && c != u'_')
            return false;
    }
    return !name.isEmpty();
}

bool isIpv6Address(const QString& address)
{
    static const QString allowed = QStringLiteral("0123456789abcdefABCDEF:.");
    for (const QChar c : address) {
        if (!allowed.contains(c))
            return false;
    }
    return address.count(u':') >= 2;
}

// The host as written: a name or IPv4 address alone, an IPv6 address in brackets.
bool isValidHost(const QString& written)
{
    if (written.startsWith(u'['))
        return written.endsWith(u']') && isIpv6Address(written.mid(1, written.size() - 2));
    return isHostName(written);
}

} // namespace

QString ServerAddress::urlHost() const
{
    return isIpv6() ? u'[' + host + u']' : host;
}

QString ServerAddress::hostPort() const
{
    return urlHost() + u':' + QString::number(port);
}

ServerAddress ServerAddress::split(const QString& server, int defaultPort)
{
    const QString text = server.trimmed();
    const qsizetype colon = portColon(text);
    ServerAddress address;
    address.host = hostPart(text, colon);
    address.port = colon >= 0 ? portNumber(text.mid(colon + 1)) : 0;
    address.portGiven = address.port != 0;
    if (!address.portGiven)
        address.port = defaultPort;
    return address;
}

ServerAddress ServerAddress::parse(const QString& server, int defaultPort)
{
    FieldCheck::checkField(FtpText::serverField(), server);
    const QString text = server.trimmed();
    if (text.isEmpty())
        throw UserError(FtpText::noServer());
    const qsizetype colon = portColon(text);
    if (colon >= 0 && portNumber(text.mid(colon + 1)) == 0)
        throw UserError(FtpText::badPort(text));
    if (!isValidHost(colon >= 0 ? text.left(colon) : text))
        throw UserError(FtpText::badServerName(text));
    return split(text, defaultPort);
}
