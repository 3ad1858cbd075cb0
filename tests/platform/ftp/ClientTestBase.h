#pragma once

// What the FTP and SFTP client tests share: the checks every upload and every failure ends
// with, and the rows that run the same way over each protocol (an IPv6 server, a store
// continued after a break, a local file that is missing). The FTP test runs these rows over
// plain FTP and both TLS flavours, the SFTP test over SFTP.

#include "platform/ftp/FtpClient.h"
#include "tests/support/FtpTestHelpers.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ServerPool.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

Q_DECLARE_METATYPE(FtpProtocol)

class ClientTestBase : public QObject
{
    Q_OBJECT

public:
    // How a failing sequence of login, folder and store ended.
    struct Outcome
    {
        QString failedStep; // "login" | "cwd" | "put", empty when all went through
        QString message;
        bool broken = false; // the message came as FtpTransferBroken
        qint64 elapsed = 0;  // ms
    };

    // Logs in, changes to `dir` and stores `local` as "A.zip", then disconnects.
    static Outcome runSteps(FtpClient& client, const QString& dir, const QString& local);
    // Checks how a failure ended: at `step`, with all `words` in the message, on one
    // connection at most, in bounded time with the caller kept running, and with begin and
    // end paired.
    static void checkEnding(const Outcome& outcome, const QString& step, const QStringList& words,
                            const QStringList& serverLog, const TestSupport::Recorder& recorder);

protected:
    // The protocols the shared rows run over.
    virtual QList<FtpProtocol> protocols() const = 0;

    // A loopback server of the protocol without faults, shared by the rows that need no
    // more: empty and with a clear log, as a new one.
    TestSupport::LoopbackServer& sharedServer(FtpProtocol protocol);
    // Logs in, changes to `dir`, stores `local` as `name` and disconnects; a failure fails
    // the test (as QFAIL does) with the client's message.
    static void storeOrFail(FtpClient& client, const QString& dir, const QString& local,
                            const QString& name);

    // Points the client at a loopback server of its protocol, with the full account, and
    // trusts the server as a user would after checking it.
    static void pointAt(FtpClient& client, FtpProtocol protocol,
                        const TestSupport::LoopbackServer& server);
    // Where a file stored under `name` in `dir` lies below the server's root.
    static QString arrivedPath(const QString& root, const QString& dir, const QString& name);

    // Checks (as QVERIFY does) that a store of `size` bytes from `local` arrived as `arrived`,
    // with begin, progress up to the size, end and the disconnect notification.
    static void checkArrived(const QString& arrived, const QString& local, qint64 size,
                             const TestSupport::Recorder& recorder);

    QTemporaryDir m_files;

private:
    TestSupport::ServerPool<TestSupport::LoopbackServer> m_servers;

private Q_SLOTS:
    // A server on the IPv6 loopback, written "[::1]:port".
    void ipv6Server_data();
    void ipv6Server();
    // A store that broke off is continued on a new connection from what the server holds,
    // and the file arrives whole.
    void continueAfterBreak_data();
    void continueAfterBreak();
    // A local file that is missing is named, and no store is begun.
    void localFileMissing_data();
    void localFileMissing();
    // A handler that asks for another request while a store runs is told the client is
    // busy, and the store goes on untouched.
    void requestFromHandler_data();
    void requestFromHandler();
    // cancel(), called from a handler while a store runs, ends the store with FtpStopped,
    // refuses the next request the same way, and a disconnect still works.
    void cancelDuringStore_data();
    void cancelDuringStore();

    // A file is removed; a name the server does not have is no failure; a refusal names the
    // file and carries the server's reason.
    void removeFile_data();
    void removeFile();
    // The server's check of a stored file: SHA-256 over FTP and both TLS flavours (whole
    // file and a prefix), none over SFTP, and asking for one there says so.
    void serverChecksum_data();
    void serverChecksum();

private:
    void protocolRows();
};
