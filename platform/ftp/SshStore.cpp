#include "platform/ftp/SshStore.h"

#include "platform/ftp/FtpMessages.h"

#include <QFile>

using WorkerWait::after;
using WorkerWait::Clock;
using WorkerWait::seconds;

namespace {

const QString Kind = QStringLiteral("SFTP");

// Writes are sent pipelined: this much of the file may be on its way, unconfirmed, at once.
constexpr qint64 WriteWindow = 4 * 1024 * 1024;

} // namespace

SshStore::SshStore(SshConnection& connection, const FtpSettings& settings, QFile& file,
                   StoreProgress& progress, Target target)
    : st(connection), m_settings(settings), m_file(file), m_progress(progress),
      m_target(std::move(target)), m_read(qMax<qint64>(0, m_target.from))
{
}

QString SshStore::reached() const
{
    return FtpText::reached(m_progress.acked.load(), m_progress.total);
}

void SshStore::throwLost(const QString& why)
{
    st.kill();
    throw FtpTransferBroken(
        FtpText::lostWhileStoring(Kind, m_target.shown, m_target.remoteName, reached(), why));
}

void SshStore::throwFailed()
{
    throw UserError(FtpText::storeFailed(m_target.remoteName, m_target.shown, reached(),
                                         FtpText::sftpStatus(st.sftpStatus())));
}

void SshStore::run()
{
    LIBSSH2_SFTP_HANDLE* handle = open();
    struct HandleGuard
    {
        SshConnection& st;
        LIBSSH2_SFTP_HANDLE* handle;
        ~HandleGuard()
        {
            // After a failure: freed without waiting, the socket is shut down.
            if (handle != nullptr && !st.usable)
                libssh2_sftp_close_handle(handle);
        }
    } guard{st, handle};
    if (m_target.from > 0)
        libssh2_sftp_seek64(handle, libssh2_uint64_t(m_target.from));
    m_progress.begun = true;
    writeAll(handle);
    guard.handle = nullptr;
    close(handle);
}

LIBSSH2_SFTP_HANDLE* SshStore::open()
{
    const int replyMs = m_settings.replyTimeoutMs;
    // A continued store writes at the byte where the server's copy ends, whether or not the
    // server honours "append"; a new one replaces what was there.
    const unsigned long flags =
        LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | (m_target.from > 0 ? 0 : LIBSSH2_FXF_TRUNC);
    const QByteArray& path = m_target.remotePath;
    LIBSSH2_SFTP_HANDLE* handle = st.callPtr(
        [&] {
            return libssh2_sftp_open_ex(st.sftp, path.constData(), unsigned(path.size()), flags,
                                        0644, LIBSSH2_SFTP_OPENFILE);
        },
        after(replyMs),
        [&] {
            st.kill();
            throw FtpTransferBroken(FtpText::stoppedAnswering(
                Kind, m_target.shown, FtpText::storing(m_target.remoteName), seconds(replyMs)));
        });
    if (handle != nullptr)
        return handle;
    if (libssh2_session_last_errno(st.session) == LIBSSH2_ERROR_SFTP_PROTOCOL)
        throw UserError(FtpText::storeRefused(m_target.remoteName, m_target.shown,
                                              FtpText::sftpStatus(st.sftpStatus())));
    throwLost(st.lastError());
}

// Reads the next part of the file into the window while there is room; false when the
// whole window is confirmed and the file is read to its end.
bool SshStore::fillWindow()
{
    if (m_window.size() - m_pos < WriteWindow && m_read < m_progress.total) {
        const qint64 want =
            qMin(WriteWindow - (m_window.size() - m_pos), m_progress.total - m_read);
        const qsizetype old = m_window.size();
        m_window.resize(old + want);
        const qint64 got = m_file.read(m_window.data() + old, want);
        if (got < 0)
            throw UserError(FtpText::cannotRead(m_target.localPath, m_file.errorString()));
        m_window.resize(old + got);
        m_read += got;
        m_progress.handed = m_read;
        if (got == 0)
            throw UserError(FtpText::becameShorter(m_target.localPath, m_read, m_progress.total));
    }
    return m_pos != m_window.size();
}

void SshStore::writeAll(LIBSSH2_SFTP_HANDLE* handle)
{
    const int stallMs = m_settings.stallTimeoutMs;
    auto lastMove = Clock::now();
    const auto stalled = [&] {
        st.kill();
        throw FtpTransferBroken(
            FtpText::stalled(m_target.remoteName, m_target.shown, seconds(stallMs), reached()));
    };
    while (fillWindow()) {
        const ssize_t n = libssh2_sftp_write(handle, m_window.constData() + m_pos,
                                             size_t(m_window.size() - m_pos));
        if (n == LIBSSH2_ERROR_EAGAIN) {
            st.wait(lastMove + std::chrono::milliseconds(stallMs), stalled);
            continue;
        }
        if (n == LIBSSH2_ERROR_SFTP_PROTOCOL)
            throwFailed();
        if (n < 0)
            throwLost(st.lastError());
        if (n > 0) {
            m_pos += n;
            m_progress.acked += n;
            lastMove = Clock::now();
        }
        if (m_pos >= WriteWindow / 2) {
            m_window.remove(0, m_pos);
            m_pos = 0;
        }
        st.checkCancelled();
    }
}

// Every byte is confirmed; closing the file is the server's last word on it.
void SshStore::close(LIBSSH2_SFTP_HANDLE* handle)
{
    const int replyMs = m_settings.replyTimeoutMs;
    const int rc = st.call([&] { return libssh2_sftp_close_handle(handle); }, after(replyMs),
                           [&] {
                               st.kill();
                               throw FtpTransferBroken(FtpText::notConfirmed(
                                   Kind, m_target.shown, m_target.remoteName, seconds(replyMs)));
                           });
    if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL)
        throwFailed();
    if (rc != 0)
        throwLost(st.lastError());
}
