#pragma once

#include <QString>

#include <map>
#include <memory>

namespace TestSupport {

// Servers shared by the rows of a test program. Starting a loopback server costs a second or
// more of Python imports, while most rows only need one without faults that holds nothing
// and has logged nothing yet. A row whose fault or leftover state matters starts its own.
//
//     TestSupport::ServerPool<TestSupport::FtpServer> m_servers;
//     FtpServer& server = m_servers.get(QStringLiteral("plain"),
//                                       [] { return std::make_unique<FtpServer>(); });
template <class Server> class ServerPool
{
public:
    // The server that `start` made for `key` when a row first asked for it, emptied and with
    // a clear log (Server::reset); started anew when the last attempt did not come up.
    template <class Start> Server& get(const QString& key, Start start)
    {
        std::unique_ptr<Server>& server = m_servers[key];
        if (server && server->isRunning())
            server->reset();
        else
            server = start();
        return *server;
    }

private:
    std::map<QString, std::unique_ptr<Server>> m_servers;
};

} // namespace TestSupport
