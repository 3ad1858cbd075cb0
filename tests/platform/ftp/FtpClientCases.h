#pragma once

// The cases the FTP client runs the same way over plain FTP and FTP over TLS: what arrives
// and what is sent, how every fault ends, and the fallback from EPSV to PASV. Each program
// runs them over its own protocols (ClientTestBase::protocols): tst_ftpclient over plain
// FTP, tst_ftpsclient over explicit TLS, tst_ftpsimplicit over implicit TLS.

#include "tests/platform/ftp/ClientTestBase.h"
#include "tests/support/FtpServer.h"

class FtpClientCases : public ClientTestBase
{
    Q_OBJECT

public:
    static bool isTls(FtpProtocol protocol);
    // The server for a protocol, with the options a case asks for.
    static TestSupport::FtpServer::Options
    serverOptions(FtpProtocol protocol, TestSupport::FtpServer::Options options = {});
    // Points the client at the server, logging in with the full account. A TLS server's
    // self-signed certificate is trusted for the connection, as a user would after checking
    // it.
    static void connectTo(FtpClient& client, const TestSupport::FtpServer& server,
                          FtpProtocol protocol);

private Q_SLOTS:
    void initTestCase();
    void upload_data();
    void upload();
    void faults_data();
    void faults();
    void passiveFallsBackToPasv_data();
    void passiveFallsBackToPasv();
};
