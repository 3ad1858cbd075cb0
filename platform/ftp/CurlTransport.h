/*
 * Implements FtpTransport over the one libcurl handle held in d. Each request calls prepare, which
 * opens the handle if needed and resets its options. It then goes through quote, receive or put to
 * perform, which runs libcurl on the worker thread and lets settle decide whether the control
 * connection is kept. m_folder holds the folder the server should be in: its CWDs go before each
 * request, and followed records whether they took effect. disconnect and leave both go through end
 * and differ only in whether QUIT's reply is awaited.
 */
#pragma once

#include "platform/ftp/CurlConnection.h"
#include "platform/ftp/FtpFeatures.h"
#include "platform/ftp/FtpTransport.h"
#include "platform/ftp/FtpWorkingFolder.h"
#include "platform/ftp/ServerAddress.h"

#include <optional>

// FTP, and FTP over TLS (explicit or implicit), on libcurl's multi interface. Each request
// runs on a worker thread (see WorkerWait), where libcurl may block in waits of its own;
// one control connection serves every request until disconnect.
class CurlTransport final : public FtpTransport
{
public:
    CurlTransport(const FtpSettings& settings, const FtpHandlers& handlers);
    ~CurlTransport() override;

    void connectAndLogin() override;
    void changeDir(const QString& dir) override;
    // Only records the choice: the CWDs go out before the next request, through
    // m_folder.commands().
    void toLoginFolder() override { m_folder.choose(QString()); }
    void put(const QString& localPath, const QString& remoteName, qint64 from) override;
    qint64 size(const QString& remoteName) override;
    QByteArray read(const QString& remoteName, qint64 from, qint64 length) override;
    QStringList list() override;
    void rename(const QString& from, const QString& to) override;
    bool remove(const QString& remoteName) override;
    FtpChecksum bestChecksum() override { return features().best(); }
    // The first call on a connection sends FEAT through features(); the second call reuses the
    // cached result.
    bool checksumTakesRanges() override { return features().takesRanges(features().best()); }
    QByteArray checksum(const QString& remoteName, FtpChecksum kind, qint64 from,
                        qint64 to) override;
    void disconnect() override { end(true); }
    void leave() override { end(false); }
    bool isOpened() const override { return m_opened; }

private:
    void prepare();
    void prepareTls();
    void openStore(QFile& file, CurlTransfer& t, const QString& localPath, qint64 from);
    void prepareStore(qint64 from);
    void endStore();
    void sendQuit(bool waitForReply);
    void end(bool waitForGoodbye);
    int quote(const QStringList& commands, CurlTransfer& t);
    const FtpFeatures& features();
    void settle(CURLcode result);
    qint64 sizeIn(const QString& reply, const QString& remoteName) const;
    int receive(const QString& url, CurlTransfer& t, bool endsEarly);
    [[noreturn]] void raiseReceive(int code, const QString& step, const CurlTransfer& t,
                                   bool reading);
    int perform(const QString& url, CurlTransfer* transfer, ProgressThrottle* progress = nullptr);
    void run(const QString& url, CurlTransfer* transfer, const QString& step,
             ProgressThrottle* progress = nullptr);
    QString baseUrl() const;
    QString rootUrl() const;
    void followed(const QStringList& cwd, int code);
    QString shown() const { return m_settings.shownServer(); }

    const FtpSettings& m_settings;
    const FtpHandlers& m_handlers;
    CurlConnection d;
    ServerAddress m_address;
    FtpWorkingFolder m_folder;
    // Reset on login, in end, and when receive drops the connection.
    std::optional<FtpFeatures> m_features; // read once per connection
    bool m_binary = false;                 // TYPE I was sent on this connection
    // Set after a login or any request for which libcurl reports a connect time; end sends QUIT
    // only while it was set and the control connection is usable.
    bool m_opened = false;
    // Passed to WorkerWait::RunOnWorker; while true, prepare refuses new requests and end leaves
    // the connection alone.
    bool m_busy = false;
};
