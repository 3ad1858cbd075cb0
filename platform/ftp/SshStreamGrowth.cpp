#include "platform/ftp/SshStreamGrowth.h"

#include <chrono>

using WorkerWait::Clock;

SshStreamGrowth::SshStreamGrowth(int setting, qint64 roundTripMs, qint64 chunks)
{
    if (setting > 0) {
        m_wanted = qMin(setting, Most);
        return;
    }
    m_phase = Phase::Opening;
    m_roundTripMs = roundTripMs;
    if (roundTripMs >= LongLinkMs && chunks >= LongLinkStart * LongLinkChunksEach)
        m_wanted = LongLinkStart;
}

void SshStreamGrowth::refused(int open)
{
    m_wanted = qMax(1, open);
    m_phase = Phase::Fixed;
}

void SshStreamGrowth::channelReady(Clock::time_point now, qint64 roundTripMs)
{
    ++m_ready;
    if (m_phase != Phase::Opening || m_ready < m_wanted)
        return;
    // The new channel's first window is in flight for a round trip before any of it is
    // confirmed: the rate is measured after that, over several round trips.
    m_roundTripMs = qMax(m_roundTripMs, roundTripMs);
    m_phase = Phase::Settling;
    m_phaseEnd = now + std::chrono::milliseconds(m_roundTripMs);
}

void SshStreamGrowth::observe(Clock::time_point now, qint64 confirmed)
{
    if (confirmed != m_lastConfirmed) {
        m_lastConfirmed = confirmed;
        m_lastMove = now;
    }
    if ((m_phase != Phase::Settling && m_phase != Phase::Counting) || now < m_phaseEnd)
        return;
    if (m_phase == Phase::Settling || stalled(now)) {
        // A server that stopped confirming gains nothing from another channel, and a rate
        // measured across the stop says nothing: the count is measured again.
        startCounting(now, confirmed);
        return;
    }
    const double seconds = std::chrono::duration<double>(now - m_startTime).count();
    const double rate = double(confirmed - m_startBytes) / seconds;
    const bool grew = m_lastRate <= 0 || rate > m_lastRate * NoticeableGain;
    if (!grew || m_wanted >= AutomaticMost) {
        m_phase = Phase::Fixed;
        return;
    }
    m_lastRate = rate;
    ++m_wanted;
    m_phase = Phase::Opening;
}

void SshStreamGrowth::startCounting(Clock::time_point now, qint64 confirmed)
{
    m_phase = Phase::Counting;
    m_startBytes = confirmed;
    m_startTime = now;
    m_phaseEnd = now + std::chrono::milliseconds(qMax<qint64>(LeastPhaseMs, 4 * m_roundTripMs));
}

bool SshStreamGrowth::stalled(Clock::time_point now) const
{
    const auto quiet = std::chrono::milliseconds(qMax<qint64>(100, 2 * m_roundTripMs));
    return now - m_lastMove > quiet;
}
