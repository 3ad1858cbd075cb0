#pragma once

#include "tests/support/FtpServer.h"
#include "tests/support/SftpServer.h"

#include <memory>

namespace TestSupport {

// One loopback server for any of the upload protocols, so that a table of cases can run the
// same checks over each: FTP and both TLS flavours on the FTP test server (TLS with a
// self-signed certificate made for the run), SFTP on the SSH test server (a host key made for
// the run). `protocol` is the number the settings store (0 FTP, 1 explicit TLS, 2 implicit
// TLS, 3 SFTP); `fault` is the server's fault option, where it has that fault; `host` the
// loopback address it listens on ("127.0.0.1" or "::1").
class LoopbackServer
{
public:
    explicit LoopbackServer(int protocol, const QString& fault = {},
                            const QString& host = QStringLiteral("127.0.0.1"));

    bool isRunning() const;
    QString errorString() const;
    QString hostPort() const;
    QString root() const;
    QString user() const;
    QString password() const;
    // What a client has to trust: the certificate's or the host key's "SHA256:<base64>"
    // (empty for plain FTP).
    QString fingerprint() const;
    // The events the server logged; the login commands are "USER"/"PASS" for FTP and
    // "AUTH" for SSH.
    QStringList log() const;
    QStringList loginEvents() const;
    // Empties the served folder and clears the log (ScriptServer::reset).
    void reset();

    bool isSftp() const { return m_sftp != nullptr; }
    FtpServer* ftp() const { return m_ftp.get(); }
    SftpServer* sftp() const { return m_sftp.get(); }

private:
    const ScriptServer& server() const;
    ScriptServer& server();

    std::unique_ptr<FtpServer> m_ftp;
    std::unique_ptr<SftpServer> m_sftp;
};

} // namespace TestSupport
