#include "platform/ftp/SshStore.h"

#include "platform/ftp/FtpMessages.h"

#include <QFile>

#include <algorithm>

#include <poll.h>

using WorkerWait::Clock;
using WorkerWait::seconds;

SshStore::SshStore(SshConnection& connection, const FtpSettings& settings, QFile& file,
                   StoreProgress& progress, Target target)
    : st(connection), m_settings(settings), m_progress(progress), m_target(std::move(target)),
      m_ranges(m_target.from, progress.total, Chunk),
      m_growth(settings.streams, connection.roundTripMs,
               (progress.total - m_target.from + Chunk - 1) / Chunk)
{
    m_job.session = st.session;
    m_job.file = &file;
    m_job.localPath = m_target.localPath;
    m_job.total = progress.total;
    m_job.ranges = &m_ranges;
    m_job.remotePath = m_target.remotePath;
}

SshStore::~SshStore() = default;

QString SshStore::reached() const
{
    return FtpText::reached(m_progress.acked.load(), m_progress.total);
}

void SshStore::throwLost(const QString& why)
{
    st.kill();
    throw FtpTransferBroken(FtpText::lostWhileStoring(FtpText::sftpKind(), m_target.shown,
                                                      m_target.remoteName, reached(), why));
}

void SshStore::run()
{
    struct End
    {
        SshStore& store;
        ~End()
        {
            // A store that broke off counts what was confirmed up to the last step.
            store.report();
            store.endChannels();
        }
    } end{*this};
    // A continued store writes at the byte where the server's copy ends, whether or not the
    // server honours "append"; a new one replaces what was there.
    const unsigned long flags =
        LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | (m_target.from > 0 ? 0 : LIBSSH2_FXF_TRUNC);
    m_channels.push_back(std::make_unique<SshChannel>(m_job, st.sftp, flags));
    m_lastMove = Clock::now();
    while (!finished()) {
        const std::uint64_t received = st.received;
        const bool moved = pass();
        report();
        grow();
        if (!moved && st.received == received)
            waitForServer();
        st.checkCancelled();
    }
}

// One step of each channel (of the one that holds the connection's outgoing packet, while
// one does); whether any got somewhere.
bool SshStore::pass()
{
    bool moved = false;
    for (const auto& channel : m_channels) {
        if (m_owner != nullptr && m_owner != channel.get())
            continue;
        moved = stepChannel(*channel) || moved;
        // libssh2 sends one packet at a time per session: a packet it could only partly send
        // must be finished by the same call before any other channel may send.
        const bool holds =
            (libssh2_session_block_directions(st.session) & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0;
        m_owner = holds ? channel.get() : nullptr;
        if (holds)
            break;
    }
    return moved;
}

bool SshStore::stepChannel(SshChannel& channel)
{
    const SshChannel::State before = channel.state();
    const SshChannel::Step step = channel.step();
    if (step == SshChannel::Step::Failed)
        failed(channel);
    if (step != SshChannel::Step::Moved)
        return false;
    m_lastMove = Clock::now();
    m_confirmed += channel.takeConfirmed();
    if (before == SshChannel::State::Opening && channel.state() == SshChannel::State::Writing) {
        ++m_writers;
        m_growth.channelReady(m_lastMove, channel.openMs());
    }
    return true;
}

// The login's channel must work; another that the server refuses is done without.
void SshStore::failed(SshChannel& channel)
{
    const int rc = channel.error();
    const bool first = &channel == m_channels.front().get();
    const SshChannel::State state = channel.state();
    if (!first && (state == SshChannel::State::Starting ||
                   (state == SshChannel::State::Opening && !SshIsLost(rc)))) {
        channel.refuse();
        m_growth.refused(int(std::count_if(m_channels.begin(), m_channels.end(), [](const auto& c) {
            return c->state() != SshChannel::State::Refused;
        })));
        return;
    }
    if (rc != LIBSSH2_ERROR_SFTP_PROTOCOL)
        throwLost(st.lastError());
    const QString status = FtpText::sftpStatus(channel.sftpStatus());
    if (state == SshChannel::State::Opening)
        throw UserError(FtpText::storeRefused(m_target.remoteName, m_target.shown, status));
    throw UserError(FtpText::storeFailed(m_target.remoteName, m_target.shown, reached(), status));
}

bool SshStore::anyIn(SshChannel::State state) const
{
    return std::any_of(m_channels.begin(), m_channels.end(),
                       [state](const auto& channel) { return channel->state() == state; });
}

bool SshStore::finished() const
{
    return std::all_of(m_channels.begin(), m_channels.end(), [](const auto& channel) {
        const SshChannel::State state = channel->state();
        return state == SshChannel::State::Closed || state == SshChannel::State::Idle ||
               state == SshChannel::State::Refused;
    });
}

void SshStore::report()
{
    if (m_channels.front()->state() == SshChannel::State::Opening)
        return;
    m_progress.begun = true;
    const qint64 prefix = m_ranges.prefix();
    m_progress.acked = prefix;
    // One channel writes the file in order: the server's copy has no hole and holds at most
    // what was handed to libssh2. With several, only the confirmed prefix is vouched for.
    m_progress.handed = m_writers > 1 ? prefix : qMax(prefix, m_channels.front()->handedTo());
}

// Another channel when the growth asks for one, and only while there are bytes left to give
// it. libssh2 starts one SFTP channel of a session at a time; the file's open is the channel's
// own, so the next channel starts while the last one opens the file.
void SshStore::grow()
{
    m_growth.observe(Clock::now(), m_confirmed);
    if (!m_ranges.anyLeft() || m_channels.front()->state() != SshChannel::State::Writing ||
        anyIn(SshChannel::State::Starting))
        return;
    const auto working = std::count_if(m_channels.begin(), m_channels.end(), [](const auto& c) {
        return c->state() != SshChannel::State::Refused && c->state() != SshChannel::State::Idle;
    });
    if (working >= m_growth.wanted())
        return;
    LIBSSH2_SFTP* spare = nullptr;
    if (!st.spareSftp.empty()) {
        spare = st.spareSftp.back();
        st.spareSftp.pop_back();
    }
    m_channels.push_back(std::make_unique<SshChannel>(m_job, spare, LIBSSH2_FXF_WRITE));
}

void SshStore::waitForServer()
{
    const bool writing = anyIn(SshChannel::State::Writing);
    const int limitMs = writing ? m_settings.stallTimeoutMs : m_settings.replyTimeoutMs;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          m_lastMove + std::chrono::milliseconds(limitMs) - Clock::now())
                          .count();
    if (left <= 0)
        expired();
    // The channel that holds a half-sent packet waits for room to send it; the others wait
    // for the server's replies.
    pollfd p{st.sock, short(m_owner != nullptr ? POLLOUT : POLLIN), 0};
    ::poll(&p, 1, int(qMin<qint64>(100, left)));
}

void SshStore::expired()
{
    st.kill();
    if (m_channels.front()->state() == SshChannel::State::Opening)
        throw FtpTransferBroken(FtpText::stoppedAnswering(FtpText::sftpKind(), m_target.shown,
                                                          FtpText::storing(m_target.remoteName),
                                                          seconds(m_settings.replyTimeoutMs)));
    if (anyIn(SshChannel::State::Writing))
        throw FtpTransferBroken(FtpText::stalled(m_target.remoteName, m_target.shown,
                                                 seconds(m_settings.stallTimeoutMs), reached()));
    throw FtpTransferBroken(FtpText::notConfirmed(FtpText::sftpKind(), m_target.shown,
                                                  m_target.remoteName,
                                                  seconds(m_settings.replyTimeoutMs)));
}

// However the store ended: the further channels are kept for the next store. After a
// failure, a channel's writes still on their way cannot be taken back: with further
// channels at work the connection ends, and every file handle is freed without a round trip.
void SshStore::endChannels()
{
    const bool othersBusy =
        std::any_of(m_channels.begin() + 1, m_channels.end(), [](const auto& channel) {
            return channel->holdsFile() || channel->state() == SshChannel::State::Starting;
        });
    if (othersBusy)
        st.kill();
    for (const auto& channel : m_channels) {
        if (!st.usable)
            channel->dropFile();
        if (channel.get() != m_channels.front().get() && channel->sftp() != nullptr)
            st.spareSftp.push_back(channel->sftp());
    }
}
