/*
 * Carries the FTP transport's operations over SFTP with libssh2, keeping one SshConnection (`st`)
 * and the current folder `m_dir`. Each operation first checks for a session, builds a UTF-8 path
 * from `m_dir`, then hands its libssh2 calls to run(). run() executes them on a worker thread
 * while the caller's thread delivers notifications and idles. Each libssh2 call goes through
 * st.call with a deadline and an expiry callback that kills the connection. Results pass through
 * checkNotLost, which separates the server's refusal (handled per operation with st.sftpStatus())
 * from a lost connection (thrown at once). Only one request runs at a time, guarded by `m_busy`.
 */
#include "platform/ftp/SshTransport.h"

#include "platform/ftp/FtpCheckMessages.h"
#include "platform/ftp/FtpMessages.h"
#include "platform/ftp/FtpReadMessages.h"
#include "platform/ftp/ProgressThrottle.h"
#include "platform/ftp/SshLogin.h"
#include "platform/ftp/SshStore.h"

#include <QFile>

#include <limits>
#include <mutex>

using WorkerWait::after;
using WorkerWait::seconds;

namespace {

void globalInit()
{
    static std::once_flag once;
    // libssh2_init must precede any session; call_once runs it once per process however many
    // transports connect, even when two threads get here together.
    std::call_once(once, [] { libssh2_init(0); });
}

bool isNoSuchFile(unsigned long status)
{
    // Both statuses count as missing, so a name under an absent folder also reads as "no such
    // file" rather than a failure.
    return status == LIBSSH2_FX_NO_SUCH_FILE || status == LIBSSH2_FX_NO_SUCH_PATH;
}

} // namespace

// Keeps references, not copies: the settings and handlers must outlive the transport.
SshTransport::SshTransport(const FtpSettings& settings, const FtpHandlers& handlers)
    : m_settings(settings), m_handlers(handlers)
{
}

SshTransport::~SshTransport()
{
    // Ends the connection without the goodbye that disconnect() sends.
    st.kill();
}

void SshTransport::run(const std::function<void()>& work, const std::function<void()>& deliver)
{
    // A cancellation left over from an earlier request must not affect this one.
    st.cancelled = false;
    WorkerWait::Request request;
    request.work = work;
    // RunOnWorker calls deliver after every request, so a missing one becomes a no-op.
    request.deliver = deliver ? deliver : [] {};
    request.idle = [this] {
        if (m_handlers.idle)
            m_handlers.idle();
    };
    // The session is not usable after that.
    request.cancel = [this] {
        // Marks the request cancelled, then kills the session so the worker's calls end and
        // RunOnWorker can join it.
        st.cancelled = true;
        st.kill();
    };
    try {
        WorkerWait::RunOnWorker(m_busy, m_settings.idleIntervalMs, request);
    } catch (...) {
        // Cleared on the way out so a failed request leaves no cancellation behind; the exception
        // passes on unchanged.
        st.cancelled = false;
        throw;
    }
}

void SshTransport::requireSession() const
{
    // A session killed by an earlier timeout or loss fails here, before any worker starts.
    if (st.sftp == nullptr || !st.usable)
        throw UserError(FtpText::notConnected(shown()));
}

QString SshTransport::remotePath(const QString& name) const
{
    // Without a current folder the name stays relative, and the server resolves it from the login
    // folder.
    if (m_dir.isEmpty())
        return name;
    // Example: folder "/pub/" and "a.txt" give "/pub/a.txt"; folder "pub" gives "pub/a.txt".
    return m_dir.endsWith(u'/') ? m_dir + name : m_dir + u'/' + name;
}

std::function<void()> SshTransport::expiry(const QString& step)
{
    // Copies `step`, so the callback outlives the caller's string; it kills first so
    // requireSession refuses later requests on this session.
    return [this, step] {
        st.kill();
        throw UserError(FtpText::stoppedAnswering(FtpText::sftpKind(), shown(), step,
                                                  seconds(m_settings.replyTimeoutMs)));
    };
}

int SshTransport::checkNotLost(int rc, const QString& step)
{
    // 0 and an SFTP protocol error both mean the server answered; any other code means the
    // connection failed, so it is killed and reported as lost.
    if (rc != 0 && rc != LIBSSH2_ERROR_SFTP_PROTOCOL) {
        st.kill();
        throw UserError(FtpText::lost(FtpText::sftpKind(), shown(), step, st.lastError()));
    }
    return rc;
}

int SshTransport::stat(const QByteArray& path, int type, LIBSSH2_SFTP_ATTRIBUTES& attrs,
                       const std::function<void()>& expired)
{
    return st.call(
        [&] {
            // LIBSSH2_SFTP_STAT follows links and LIBSSH2_SFTP_LSTAT does not; the deadline is one
            // reply timeout from the call.
            return libssh2_sftp_stat_ex(st.sftp, path.constData(), unsigned(path.size()), type,
                                        &attrs);
        },
        after(m_settings.replyTimeoutMs), expired);
}

void SshTransport::connectAndLogin()
{
    // Library setup comes first; any earlier session is ended and the folder forgotten before the
    // new login runs on the worker.
    globalInit();
    SshLogin login(st, m_settings);
    disconnect();
    m_dir.clear();
    run([&login] { login.run(); });
}

void SshTransport::changeDir(const QString& dir)
{
    requireSession();
    // Relative folders are the server's business: it resolves them from the login folder,
    // as an FTP server does with CWD.
    const QByteArray path = dir.toUtf8();
    const QString step = FtpText::changingTo(dir);
    run([&] {
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        // Stat follows links, so a link to a folder is accepted as the folder.
        const int rc = checkNotLost(stat(path, LIBSSH2_SFTP_STAT, attrs, expiry(step)), step);
        if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL) {
            const unsigned long status = st.sftpStatus();
            if (isNoSuchFile(status))
                throw UserError(FtpText::noSuchFolder(dir, shown()));
            throw UserError(FtpText::folderFailed(dir, shown(), FtpText::sftpStatus(status)));
        }
        // A server that sends no permissions is taken at its word that the path is a folder.
        if ((attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) != 0 &&
            !LIBSSH2_SFTP_S_ISDIR(attrs.permissions))
            throw UserError(FtpText::notAFolder(dir, shown()));
    });
    // Set only after the check passed, so a thrown error keeps the previous folder; the new folder
    // replaces the old one rather than being joined to it, as its stat was.
    m_dir = dir;
}

void SshTransport::put(const QString& localPath, const QString& remoteName, qint64 from)
{
    requireSession();
    QFile file(localPath);
    StoreProgress progress;
    const RememberHanded remember{*this, progress.handed};
    progress.openSource(file, localPath, remoteName, from);
    // `file` and `progress` are declared before the store and so outlive it.
    SshStore store(st, m_settings, file, progress,
                   {localPath, remoteName, remotePath(remoteName).toUtf8(), shown(), from});
    ProgressThrottle throttle(m_handlers, m_settings);
    // The store runs on the worker; throttle.deliver runs on the caller's thread between waits,
    // reporting progress as the store advances.
    run([&store] { store.run(); }, [&] { throttle.deliver(progress); });
    // Reached only when run returned without throwing.
    throttle.finish(progress);
}

qint64 SshTransport::size(const QString& remoteName)
{
    requireSession();
    const QByteArray path = remotePath(remoteName).toUtf8();
    const QString step = FtpText::askingSizeOf(remoteName);
    // Stays UnknownSize when the server answers without a size attribute.
    qint64 result = FtpRemoteSize::UnknownSize;
    run([&] {
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        const int rc = checkNotLost(stat(path, LIBSSH2_SFTP_STAT, attrs, expiry(step)), step);
        if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL) {
            const unsigned long status = st.sftpStatus();
            if (!isNoSuchFile(status))
                throw UserError(
                    FtpText::sizeFailed(shown(), remoteName, FtpText::sftpStatus(status)));
            // A missing file is an answer, not an error.
            result = FtpRemoteSize::NoSuchFile;
        } else if ((attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) != 0) {
            result = qint64(attrs.filesize);
        }
    });
    return result;
}

// A rename never replaces a file: the common protocol version's rename refuses an existing
// target (OpenSSH's server links and unlinks), and no flag asks for more.
int SshTransport::renameOnce(const QByteArray& source, const QByteArray& target,
                             const std::function<void()>& expired)
{
    return st.call(
        [&] {
            return libssh2_sftp_rename_ex(st.sftp, source.constData(), unsigned(source.size()),
                                          target.constData(), unsigned(target.size()),
                                          LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE);
        },
        after(m_settings.replyTimeoutMs), expired);
}

// Whether anything is there under `path`.
bool SshTransport::exists(const QByteArray& path, const QString& step,
                          const std::function<void()>& expired)
{
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    // LSTAT does not follow links, so a dangling link still counts as something there; any refusal
    // reads as nothing there, and only a lost connection throws.
    return checkNotLost(stat(path, LIBSSH2_SFTP_LSTAT, attrs, expired), step) == 0;
}

void SshTransport::rename(const QString& from, const QString& to)
{
    requireSession();
    const QByteArray source = remotePath(from).toUtf8();
    const QByteArray target = remotePath(to).toUtf8();
    const QString step = FtpText::renaming(from, to);
    const auto expired = expiry(step);
    run([&] {
        if (checkNotLost(renameOnce(source, target, expired), step) == 0)
            return;
        // Read before exists() runs, since its stat calls replace the last status. FAILURE gives
        // no reason, so both paths are checked: only a present source and an occupied target mean
        // the name is taken.
        const unsigned long status = st.sftpStatus();
        // A file under the new name is somebody's: it stays, and the caller picks another
        // name.
        if ((status == LIBSSH2_FX_FAILURE || status == LIBSSH2_FX_FILE_ALREADY_EXISTS) &&
            exists(source, step, expired) && exists(target, step, expired))
            throw FtpNameTaken(FtpText::nameTaken(from, to, shown()));
        // Any other refusal, a missing source included, is reported with the server's status.
        throw UserError(FtpText::renameRefused(from, to, shown(), FtpText::sftpStatus(status)));
    });
}

LIBSSH2_SFTP_HANDLE* SshTransport::openHandle(const QByteArray& path, unsigned long flags, int type,
                                              const QString& step)
{
    // callPtr gives null both when the server refuses and when the connection fails; the session's
    // last error tells them apart below.
    LIBSSH2_SFTP_HANDLE* handle = st.callPtr(
        [&] {
            return libssh2_sftp_open_ex(st.sftp, path.constData(), unsigned(path.size()), flags, 0,
                                        type);
        },
        after(m_settings.replyTimeoutMs), expiry(step));
    // A refusal returns null, and the caller reads st.sftpStatus(); anything else throws as a lost
    // connection.
    if (handle == nullptr)
        checkNotLost(libssh2_session_last_errno(st.session), step);
    return handle;
}

void SshTransport::closeHandle(LIBSSH2_SFTP_HANDLE* handle, const QString& step)
{
    // A refused close is ignored; only a lost connection throws.
    checkNotLost(st.call([&] { return libssh2_sftp_close_handle(handle); },
                         after(m_settings.replyTimeoutMs), expiry(step)),
                 step);
}

QByteArray SshTransport::read(const QString& remoteName, qint64 from, qint64 length)
{
    requireSession();
    const QByteArray path = remotePath(remoteName).toUtf8();
    const QString step = FtpText::readingBack(remoteName);
    QByteArray bytes;
    run([&] {
        LIBSSH2_SFTP_HANDLE* handle =
            openHandle(path, LIBSSH2_FXF_READ, LIBSSH2_SFTP_OPENFILE, step);
        if (handle == nullptr)
            throw FtpReadRefused(
                FtpText::readRefused(remoteName, shown(), FtpText::sftpStatus(st.sftpStatus())));
        libssh2_sftp_seek64(handle, libssh2_uint64_t(from));
        // A negative length means up to the end of the file.
        const qint64 wanted = length < 0 ? std::numeric_limits<qint64>::max() : length;
        QByteArray block(256 * 1024, Qt::Uninitialized);
        for (;;) {
            // Example: length 300 KiB asks 256 KiB, then 44 KiB, then 0, which ends the loop; a
            // shorter file ends first with n == 0.
            const qint64 ask = qMin<qint64>(block.size(), wanted - bytes.size());
            if (ask <= 0)
                break;
            // Reads are bounded by the stall timeout, not the reply timeout.
            const int n =
                st.call([&] { return libssh2_sftp_read(handle, block.data(), size_t(ask)); },
                        after(m_settings.stallTimeoutMs), expiry(step));
            // checkNotLost throws for a lost connection and returns otherwise, leaving only the
            // protocol refusal for the next test.
            if (n < 0)
                checkNotLost(n, step);
            if (n == LIBSSH2_ERROR_SFTP_PROTOCOL)
                throw FtpReadRefused(FtpText::readRefused(remoteName, shown(),
                                                          FtpText::sftpStatus(st.sftpStatus())));
            // Zero is the end of the file.
            if (n <= 0)
                break;
            bytes.append(block.constData(), n);
        }
        closeHandle(handle, step);
    });
    return bytes;
}

QStringList SshTransport::list()
{
    requireSession();
    // "." is the folder the login started in.
    const QByteArray path = (m_dir.isEmpty() ? QStringLiteral(".") : m_dir).toUtf8();
    const QString step = FtpText::listing();
    QStringList names;
    run([&] {
        LIBSSH2_SFTP_HANDLE* handle = openHandle(path, 0, LIBSSH2_SFTP_OPENDIR, step);
        if (handle == nullptr)
            throw UserError(
                FtpText::folderFailed(m_dir, shown(), FtpText::sftpStatus(st.sftpStatus())));
        // Reused for every entry; readdir returns the name's length in bytes, and the name is
        // copied out before the next call.
        QByteArray name(1024, Qt::Uninitialized);
        for (;;) {
            LIBSSH2_SFTP_ATTRIBUTES attrs{};
            const int n = st.call(
                [&] {
                    return libssh2_sftp_readdir_ex(handle, name.data(), size_t(name.size()),
                                                   nullptr, 0, &attrs);
                },
                after(m_settings.replyTimeoutMs), expiry(step));
            if (n < 0)
                checkNotLost(n, step);
            // Zero means no more entries.
            if (n <= 0)
                break;
            const QString entry = QString::fromUtf8(name.constData(), n);
            // Attributes go unused; only names other than the folder's own and parent entries are
            // kept.
            if (entry != u"." && entry != u"..")
                names << entry;
        }
        closeHandle(handle, step);
    });
    return names;
}

bool SshTransport::remove(const QString& remoteName)
{
    requireSession();
    const QByteArray path = remotePath(remoteName).toUtf8();
    const QString step = FtpText::removing(remoteName);
    // True when the file was removed, false when nothing was there; any other refusal throws.
    bool removed = true;
    run([&] {
        const int rc = checkNotLost(st.call(
                                        [&] {
                                            return libssh2_sftp_unlink_ex(st.sftp, path.constData(),
                                                                          unsigned(path.size()));
                                        },
                                        after(m_settings.replyTimeoutMs), expiry(step)),
                                    step);
        if (rc == 0)
            return;
        const unsigned long status = st.sftpStatus();
        if (!isNoSuchFile(status))
            throw UserError(
                FtpText::removeRefused(remoteName, shown(), FtpText::sftpStatus(status)));
        removed = false;
    });
    return removed;
}

QByteArray SshTransport::checksum(const QString&, FtpChecksum kind, qint64, qint64)
{
    // Always throws; bestChecksum() answers None, so an SFTP store is checked by size instead.
    throw UserError(
        FtpText::checksumNotOffered(FtpText::sftpKind(), shown(), FtpChecksumName(kind)));
}

// A polite goodbye that waits for no reply: SSH's disconnect, with its reason, ends every
// channel of the connection at once (the login's and the spare ones), and the channels are
// then freed without a round trip each. The server's replies to channel closes would say
// nothing more: every store was confirmed by the file's close already. A server that stopped
// reading gets no more time than the goodbye's limit to take the bytes.
void SshTransport::goodbye()
{
    // One deadline for the whole goodbye, taken before the worker starts.
    const auto limit = after(GoodbyeLimitMs(m_settings));
    // Running out of time throws Cancelled, which the worker swallows, so an unresponsive server
    // just ends the wait.
    const auto giveUp = [] { throw WorkerWait::Cancelled{}; };
    // Every failure, a busy transport included, is swallowed: goodbye never throws.
    try {
        run([&] {
            st.call(
                [&] {
                    return libssh2_session_disconnect_ex(st.session, SSH_DISCONNECT_BY_APPLICATION,
                                                         "Goodbye", "");
                },
                limit, giveUp);
        });
    } catch (...) {
    }
}

void SshTransport::disconnect()
{
    if (m_busy) {
        // Called from a handler while a request runs: that request ends at once with the
        // connection gone; the session is freed with the next disconnect.
        st.kill();
        st.opened = false;
        return;
    }
    // The goodbye only goes over a session that still works; a killed one goes straight to kill
    // and close.
    if (st.session != nullptr && st.usable)
        goodbye();
    st.kill();
    // After the session is freed, opened and the folder are reset so the next connectAndLogin
    // starts from nothing.
    st.close();
    st.opened = false;
    m_dir.clear();
}
