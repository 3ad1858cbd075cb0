#pragma once

#include "tests/support/ScriptServer.h"

#include <QString>

namespace TestSupport {

// A real FTP server (pyftpdlib, tests/support/ftpserver.py) on 127.0.0.1 and a free port,
// serving a fresh temporary folder. Started by the constructor, stopped by the destructor.
//
//     TestSupport::FtpServer server;                      // user "nebulift", password "secret"
//     QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
//     client.setHost(server.hostPort());                   // "127.0.0.1:40123"
//     ... QFile(server.root() + "/incoming/A.zip") ...
class FtpServer : public ScriptServer
{
public:
    struct Options
    {
        QString user = QStringLiteral("nebulift");
        QString password = QStringLiteral("secret");
        // A second account that may list and read but not store; none when empty.
        QString readOnlyUser = QStringLiteral("reader");
        QString readOnlyPassword = QStringLiteral("readonly");
        // "" | "drop-after:N" | "mute-after-login" | "mute-during-stor" | "slow-read:RATE" |
        // "reply-during-stor:CODE:N" | "stall-once-after:N" | "ignore-stor-once" |
        // "wrong-size[:D]" | "refuse-rename" | "truncate-after-rename" | "no-epsv" |
        // "hold-stor-until:FILE" | "greet-with:CODE" | "reply-to-stor:CODE" | "mute-quit" |
        // "checksums:HASH,XCRC,..." | "checksums:none" | "lie-hash" | "lie-hash-once" |
        // "crc-format:bare" | "crc-format:0x" | "corrupt-stored:N" | "refuse-retr" |
        // "refuse-active" | "refuse-passive" (see ftpserver.py);
        // several separated by blanks ("wrong-size:-1 drop-after:300000").
        QString fault;
        // "" (plain FTP) | "explicit" (AUTH TLS required) | "implicit" (TLS from the first
        // byte). Either way data connections must resume the control connection's session.
        QString tls;
        // What a TLS server presents, generated for the run: "self-signed" | "ca-signed"
        // (by caFile(), for 127.0.0.1 and localhost) | "wrong-host" | "expired".
        QString certificate = QStringLiteral("self-signed");
        // The loopback address to listen on: "127.0.0.1" or "::1".
        QString host = QStringLiteral("127.0.0.1");
    };

    FtpServer();
    explicit FtpServer(const Options& options);

    QString url() const { return QStringLiteral("ftp://") + hostPort(); }
    QString user() const { return m_options.user; }
    QString password() const { return m_options.password; }
    QString readOnlyUser() const { return m_options.readOnlyUser; }
    QString readOnlyPassword() const { return m_options.readOnlyPassword; }
    // TLS servers: the authority that signed a "ca-signed" certificate, the certificate
    // presented, and its SHA-256 fingerprint ("SHA256:<base64>" as OpenSSH prints it).
    QString caFile() const;
    QString certificateFile() const;
    QString fingerprint() const;

    // log() has one entry per event: "CONNECT" for each new control connection, then each
    // command line as received ("PASS ******" for passwords).

    // The path of the script (python() must be able to import pyftpdlib).
    static QString scriptPath();
    // A loopback port on which nothing listens, for "connection refused".
    static quint16 closedPort();

private:
    void start();

    Options m_options;
};

} // namespace TestSupport
