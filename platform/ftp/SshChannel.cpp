/*
 * Drives one SFTP channel of a store through a state machine that step() advances a little at a
 * time without waiting: it starts the SFTP channel unless one was given, opens the remote file,
 * writes ranges taken from the shared SshRanges, and then closes the handle. Each step returns
 * Moved, returns Blocked when libssh2 says it would block, or returns Failed with the libssh2 code
 * kept for error(). Bytes go out of a buffer that holds at most Window unconfirmed bytes read from
 * the shared local file. Confirmed counts go to the ranges and add up for takeConfirmed(). Local
 * read errors throw UserError instead of returning Failed.
 */
#include "platform/ftp/SshChannel.h"

#include "platform/error/UserError.h"
#include "platform/ftp/FtpMessages.h"

#include <QFile>

using WorkerWait::Clock;

SshChannel::SshChannel(const SshStoreJob& job, LIBSSH2_SFTP* sftp, unsigned long openFlags)
    : m_job(job), m_sftp(sftp), m_openFlags(openFlags),
      m_state(sftp != nullptr ? State::Opening : State::Starting), m_openStart(Clock::now())
{
}

void SshChannel::dropFile()
{
    if (m_handle != nullptr)
        libssh2_sftp_close_handle(m_handle);
    m_handle = nullptr;
}

// 0 while no SFTP channel has been started, or after its start failed.
unsigned long SshChannel::sftpStatus() const
{
    return m_sftp != nullptr ? libssh2_sftp_last_error(m_sftp) : 0;
}

// Resets the count, so each call reports only what was confirmed since the previous one, and the
// caller keeps the total.
qint64 SshChannel::takeConfirmed()
{
    const qint64 confirmed = m_confirmed;
    m_confirmed = 0;
    return confirmed;
}

SshChannel::Step SshChannel::step()
{
    switch (m_state) {
    case State::Starting:
        return start();
    case State::Opening:
        return open();
    case State::Writing:
        return write();
    case State::Closing:
        return close();
    // Finished or parked states have nothing to do, and step() reports them as Blocked.
    case State::Closed:
    case State::Idle:
    case State::Refused:
        break;
    }
    return Step::Blocked;
}

SshChannel::Step SshChannel::fail(int rc)
{
    m_error = rc;
    return Step::Failed;
}

SshChannel::Step SshChannel::start()
{
    m_sftp = libssh2_sftp_init(m_job.session);
    if (m_sftp == nullptr) {
        const int rc = libssh2_session_last_errno(m_job.session);
        // Would-block leaves the state as it is, so the next step() calls init again.
        return rc == LIBSSH2_ERROR_EAGAIN ? Step::Blocked : fail(rc);
    }
    // Nothing left to write by the time it is up: it waits for the connection's next store.
    m_state = m_job.ranges->anyLeft() ? State::Opening : State::Idle;
    // The timer restarts so that openMs() measures the file's open alone, without the channel's
    // start.
    m_openStart = Clock::now();
    return Step::Moved;
}

SshChannel::Step SshChannel::open()
{
    const QByteArray& path = m_job.remotePath;
    m_handle = libssh2_sftp_open_ex(m_sftp, path.constData(), unsigned(path.size()), m_openFlags,
                                    0644, LIBSSH2_SFTP_OPENFILE);
    if (m_handle == nullptr) {
        const int rc = libssh2_session_last_errno(m_job.session);
        return rc == LIBSSH2_ERROR_EAGAIN ? Step::Blocked : fail(rc);
    }
    m_openMs = WorkerWait::msSince(m_openStart);
    // When other channels took every range before this open finished, the file is closed straight
    // away.
    m_state = nextRange() ? State::Writing : State::Closing;
    return Step::Moved;
}

bool SshChannel::nextRange()
{
    // take() gives null when no range is left.
    m_range = m_job.ranges->take();
    m_buffer.clear();
    m_pos = 0;
    if (m_range == nullptr)
        return false;
    m_read = m_range->begin;
    // Every write of the last range is confirmed: libssh2 has nothing of it pending that a
    // seek would throw away.
    libssh2_sftp_seek64(m_handle, libssh2_uint64_t(m_range->begin));
    return true;
}

SshChannel::Step SshChannel::write()
{
    // A range is finished only when every byte handed over is confirmed, all of it has been read,
    // and extend() cannot lengthen it. It is then released and the next one taken.
    if (m_pos == m_buffer.size() && m_read == m_range->end && !m_job.ranges->extend(*m_range)) {
        m_job.ranges->release(m_range);
        m_state = nextRange() ? State::Writing : State::Closing;
        return Step::Moved;
    }
    fill();
    const ssize_t n =
        libssh2_sftp_write(m_handle, m_buffer.constData() + m_pos, size_t(m_buffer.size() - m_pos));
    if (n == LIBSSH2_ERROR_EAGAIN || n == 0)
        return Step::Blocked; // 0: all is sent, and no confirmation has come yet
    if (n < 0)
        return fail(int(n));
    // The n bytes are confirmed: they leave the unconfirmed part and are credited both to the
    // range and to takeConfirmed().
    m_pos += n;
    m_job.ranges->confirm(*m_range, n);
    m_confirmed += n;
    // Compacting only after half a Window is confirmed keeps the moves rare: with 2 MiB, the front
    // is dropped once 1 MiB is confirmed. Without it, the buffer would grow to the whole range.
    if (m_pos >= Window / 2) {
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
    return Step::Moved;
}

// Reads on in the range (lengthened where the next chunk follows on) while the window has
// room.
void SshChannel::fill()
{
    for (;;) {
        // Only unconfirmed bytes count: with 1.5 MiB unconfirmed, at most 0.5 MiB more is read.
        const qint64 room = Window - (m_buffer.size() - m_pos);
        if (room <= 0)
            return;
        if (m_read == m_range->end && !m_job.ranges->extend(*m_range))
            return;
        readMore(qMin(room, m_range->end - m_read));
    }
}

void SshChannel::readMore(qint64 want)
{
    QFile& file = *m_job.file;
    // The channels share the file, each reading its own ranges.
    if (file.pos() != m_read && !file.seek(m_read))
        throw UserError(FtpText::cannotRead(m_job.localPath, file.errorString()));
    const qsizetype old = m_buffer.size();
    m_buffer.resize(old + want);
    // The read may return fewer bytes than asked for, and the buffer is trimmed to what came.
    const qint64 got = file.read(m_buffer.data() + old, want);
    if (got < 0)
        throw UserError(FtpText::cannotRead(m_job.localPath, file.errorString()));
    m_buffer.resize(old + got);
    m_read += got;
    // Nothing read before the range's end means the file became shorter than the total it was
    // measured at.
    if (got == 0)
        throw UserError(FtpText::becameShorter(m_job.localPath, m_read, m_job.total));
}

SshChannel::Step SshChannel::close()
{
    // On would-block the handle is kept, so the next step() tries the close again.
    const int rc = libssh2_sftp_close_handle(m_handle);
    if (rc == LIBSSH2_ERROR_EAGAIN)
        return Step::Blocked;
    // Whatever the result, the handle is gone, so holdsFile() turns false and dropFile() does not
    // close it twice.
    m_handle = nullptr;
    if (rc != 0)
        return fail(rc);
    m_state = State::Closed;
    return Step::Moved;
}
