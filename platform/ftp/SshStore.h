#pragma once

#include "platform/ftp/FtpTransport.h"
#include "platform/ftp/ProgressThrottle.h"
#include "platform/ftp/SshConnection.h"

#include <QByteArray>
#include <QString>

class QFile;

// One store of a local file over SFTP, on the worker thread: the remote file opened
// (replaced, or continued at `from`), the file's bytes written pipelined through a window
// of unconfirmed writes, and the close that is the server's last word on it. A wait without
// a confirmed byte is bounded by the stall limit, every other by the reply limit.
class SshStore
{
public:
    struct Target
    {
        QString localPath;
        QString remoteName;
        QByteArray remotePath;
        QString shown; // the server, as messages name it
        qint64 from = 0;
    };

    SshStore(SshConnection& connection, const FtpSettings& settings, QFile& file,
             StoreProgress& progress, Target target);

    void run();

private:
    LIBSSH2_SFTP_HANDLE* open();
    bool fillWindow();
    void writeAll(LIBSSH2_SFTP_HANDLE* handle);
    void close(LIBSSH2_SFTP_HANDLE* handle);
    QString reached() const;
    [[noreturn]] void throwLost(const QString& why);
    [[noreturn]] void throwFailed();

    SshConnection& st;
    const FtpSettings& m_settings;
    QFile& m_file;
    StoreProgress& m_progress;
    Target m_target;
    QByteArray m_window;
    qsizetype m_pos = 0; // m_window[m_pos] is the first byte not yet confirmed
    qint64 m_read = 0;
};
