#pragma once

#include "platform/ftp/FtpTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <functional>

// What FtpClient was told, as its transports read it: they hold a reference to the
// client's own copy, so a setting changed between two requests counts from the next one.
struct FtpSettings
{
    FtpProtocol protocol = FtpProtocol::Ftp;
    QString host; // as the user wrote it: "host", "host:port", "[IPv6]:port"
    QString user;
    QString password;
    bool active = true;
    QStringList trusted;
    QStringList knownHostsFiles;
    QString keyFile;
    QString keyPassphrase;
    int connectTimeoutMs = 30000;
    int replyTimeoutMs = 60000;
    int stallTimeoutMs = 60000;
    int idleIntervalMs = 50;
    int progressIntervalMs = 50;
    // SFTP channels a store writes through: 0 automatic, 1..16 at most that many.
    int streams = 0;

    bool usesTls() const
    {
        return protocol == FtpProtocol::FtpExplicitTls || protocol == FtpProtocol::FtpImplicitTls;
    }
    bool usesActiveMode() const { return active && protocol == FtpProtocol::Ftp; }
    // The server as messages name it.
    QString shownServer() const { return host.trimmed(); }
};

// The caller's handlers, raised on the caller's thread only.
struct FtpHandlers
{
    std::function<void(qint64)> workBegin;
    std::function<void(qint64)> work;
    std::function<void()> workEnd;
    std::function<void()> disconnected;
    std::function<void()> idle;
};

// How long a goodbye (FTP's QUIT, SFTP's shutdown and disconnect) may wait once the work is
// done: a server that does not answer it gets a few seconds, not the full reply limit.
inline int GoodbyeLimitMs(const FtpSettings& settings)
{
    return qMin(settings.replyTimeoutMs, 5000);
}

// One way of talking to a server (FTP/FTPS on libcurl, SFTP on libssh2), behind FtpClient.
// Each operation runs to its end on a worker thread of the transport's while the caller's
// thread raises the notifications and calls the idle handler; failures are thrown as
// UserError (FtpTransferBroken, FtpPeerNotTrusted) with the texts of FtpMessages.
// FtpClient has checked the fields before: no name or folder given here is empty or holds
// a control character, and the login fields hold none.
class FtpTransport
{
public:
    virtual ~FtpTransport() = default;

    virtual void connectAndLogin() = 0;
    virtual void changeDir(const QString& dir) = 0;
    // The login folder is the working folder again; nothing is sent.
    virtual void toLoginFolder() = 0;
    virtual void put(const QString& localPath, const QString& remoteName, qint64 from) = 0;
    // The last put's StoreProgress::handed, whether it succeeded or not.
    qint64 lastStoreHanded() const { return m_lastHanded; }
    virtual qint64 size(const QString& remoteName) = 0;
    // The bytes of a stored file (see FtpClient::read).
    virtual QByteArray read(const QString& remoteName, qint64 from, qint64 length) = 0;
    // The names in the working folder, over a data connection (see FtpClient::list).
    virtual QStringList list() = 0;
    virtual void rename(const QString& from, const QString& to) = 0;
    // false when the server has no such file.
    virtual bool remove(const QString& remoteName) = 0;
    // The checks of a stored file (see FtpClient).
    virtual FtpChecksum bestChecksum() = 0;
    virtual bool checksumTakesRanges() = 0;
    virtual QByteArray checksum(const QString& remoteName, FtpChecksum kind, qint64 from,
                                qint64 to) = 0;
    // Ends the connection (politely when it still works); never throws, raises nothing.
    virtual void disconnect() = 0;
    // The same once the work is done and checked: the goodbye need not be answered.
    virtual void leave() { disconnect(); }
    // A connection was made since the last disconnect (even if the login then failed).
    virtual bool isOpened() const = 0;

protected:
    // Keeps a store's StoreProgress::handed as lastStoreHanded() when the store ends,
    // however it ends.
    struct RememberHanded
    {
        FtpTransport& transport;
        const std::atomic<qint64>& handed;
        ~RememberHanded() { transport.m_lastHanded = handed; }
    };

private:
    qint64 m_lastHanded = 0;
};
