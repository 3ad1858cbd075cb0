#pragma once

#include <QString>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <memory>

class FtpClient;

// The SSH file transfer side of FtpClient, on libssh2. FtpClient hands each of its operations
// to this class when its protocol is SFTP, so the upload module keeps one client with one
// meaning for every operation. Reads the settings, limits and handlers of its FtpClient.
//
// libssh2 works in non-blocking mode on a worker thread, one operation at a time; the
// caller's thread raises the notifications and calls the idle handler meanwhile, exactly as
// for FTP. Every wait is bounded by the client's limits, timed from the last sign of life.
class SftpSession
{
public:
    explicit SftpSession(FtpClient& owner);
    ~SftpSession();
    SftpSession(const SftpSession&) = delete;
    SftpSession& operator=(const SftpSession&) = delete;

    void connectAndLogin();
    void changeDir(const QString& dir);
    void put(const QString& localPath, const QString& remoteName, qint64 from);
    qint64 size(const QString& remoteName);
    void rename(const QString& from, const QString& to);
    // Ends the session politely when it still works; never throws, raises nothing.
    void disconnect();
    // A connection was made since the last disconnect (even if the login then failed).
    bool wasOpened() const;

    struct State;
    struct Progress;

private:
    void run(const std::function<void()>& body, Progress* progress);
    void deliver(Progress* progress);
    QString remotePath(const QString& name) const;

    FtpClient& m_owner;
    std::unique_ptr<State> s;
    QString m_dir;
    bool m_busy = false;
};
