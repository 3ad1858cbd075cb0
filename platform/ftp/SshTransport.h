#pragma once

#include "platform/ftp/FtpTransport.h"
#include "platform/ftp/SshConnection.h"

#include <functional>

class ProgressThrottle;

// SFTP on libssh2. Each request runs on a worker thread (see WorkerWait) in non-blocking
// mode, bounded by the client's limits, timed from the last sign of life; the caller's
// thread raises the notifications and calls the idle handler meanwhile, exactly as for FTP.
class SshTransport final : public FtpTransport
{
public:
    SshTransport(const FtpSettings& settings, const FtpHandlers& handlers);
    ~SshTransport() override;

    void connectAndLogin() override;
    void changeDir(const QString& dir) override;
    void toLoginFolder() override { m_dir.clear(); }
    void put(const QString& localPath, const QString& remoteName, qint64 from) override;
    qint64 size(const QString& remoteName) override;
    QByteArray read(const QString& remoteName, qint64 from, qint64 length) override;
    QStringList list() override;
    void rename(const QString& from, const QString& to) override;
    bool remove(const QString& remoteName) override;
    // libssh2 sends no extended requests but its own few, so a server's checksum extension
    // ("check-file-name") cannot be asked for: an SFTP store is checked by its size (stat).
    FtpChecksum bestChecksum() override { return FtpChecksum::None; }
    bool checksumTakesRanges() override { return false; }
    QByteArray checksum(const QString& remoteName, FtpChecksum kind, qint64 from,
                        qint64 to) override;
    void disconnect() override;
    bool isOpened() const override { return st.opened; }

private:
    void run(const std::function<void()>& work, const std::function<void()>& deliver = {});
    void requireSession() const;
    QString remotePath(const QString& name) const;
    QString shown() const { return m_settings.shownServer(); }
    // Throws "stopped answering <step>" after killing the connection.
    std::function<void()> expiry(const QString& step);
    // The result of a call that must not have lost the connection; throws when it did.
    int checkNotLost(int rc, const QString& step);
    int stat(const QByteArray& path, int type, LIBSSH2_SFTP_ATTRIBUTES& attrs,
             const std::function<void()>& expired);
    int renameOnce(const QByteArray& source, const QByteArray& target,
                   const std::function<void()>& expired);
    bool exists(const QByteArray& path, const QString& step, const std::function<void()>& expired);
    LIBSSH2_SFTP_HANDLE* openHandle(const QByteArray& path, unsigned long flags, int type,
                                    const QString& step);
    void closeHandle(LIBSSH2_SFTP_HANDLE* handle, const QString& step);
    void goodbye();

    const FtpSettings& m_settings;
    const FtpHandlers& m_handlers;
    SshConnection st;
    QString m_dir;
    bool m_busy = false;
};
