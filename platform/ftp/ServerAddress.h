#pragma once

#include <QString>

// A server as the settings give it: "host", "host:port", "[IPv6]" or "[IPv6]:port". The one
// reading of that text for the clients, the settings' keys and the trust store, so that they
// never disagree about which server and port a text names.
struct ServerAddress
{
    QString host; // a name or an address; an IPv6 address without its brackets
    int port = 0;
    bool portGiven = false; // the text named the port

    bool isIpv6() const { return host.contains(u':'); }
    // "host" or "[IPv6]", as URLs and OpenSSH's files write a host.
    QString urlHost() const;
    // "host:port" or "[IPv6]:port".
    QString hostPort() const;

    // Throws UserError when `server` is empty, holds a control character or is not a host
    // name, an IPv4 address or a bracketed IPv6 address with an optional port (1 to 65535);
    // `defaultPort` when none is given.
    static ServerAddress parse(const QString& server, int defaultPort);
    // The same reading without a verdict, for a text that only names a server (a key in the
    // settings, the server of a trusted identity): a bare IPv6 address ("::1") is a host
    // without a port, and a port that is none leaves `defaultPort`.
    static ServerAddress split(const QString& server, int defaultPort);
};
