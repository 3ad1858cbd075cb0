#pragma once

#include "platform/ftp/WorkerWait.h"

#include <QtGlobal>

// How many SFTP channels a store writes through. A setting of 1..16 is that many (as far as
// the server allows and the file has chunks for them). 0 is automatic: one channel first,
// then one more while the confirmed rate still grows noticeably with each one added, up to
// AutomaticMost. On a short link one channel already keeps the server busy and the count
// stays at one or two; on a long link each channel adds a window's worth in flight.
class SshStreamGrowth
{
public:
    static constexpr int Most = 16;
    static constexpr int AutomaticMost = 8;
    // Another channel must raise the rate by this much to count as growth.
    static constexpr double NoticeableGain = 1.15;
    // The least time a count is measured for; longer on a link with a long round trip.
    static constexpr int LeastPhaseMs = 500;

    explicit SshStreamGrowth(int setting);

    // How many channels the store should have open now.
    int wanted() const { return m_wanted; }
    // The server refused another channel: the count stays at `open`.
    void refused(int open);
    // A new channel began to write at `now`; `roundTripMs` is about one round trip.
    void channelReady(WorkerWait::Clock::time_point now, qint64 roundTripMs);
    // All bytes the server confirmed so far, over every channel, at `now`.
    void observe(WorkerWait::Clock::time_point now, qint64 confirmed);

private:
    void startCounting(WorkerWait::Clock::time_point now, qint64 confirmed);
    // Nothing was confirmed for a while (two round trips, at least 100 ms).
    bool stalled(WorkerWait::Clock::time_point now) const;

    enum class Phase
    {
        Fixed,    // a set count, or automatic growth that ended
        Opening,  // waiting for the wanted channel to begin writing
        Settling, // its first writes are still on their way
        Counting, // measuring the rate of the current count
    };
    Phase m_phase = Phase::Fixed;
    int m_wanted = 1;
    qint64 m_roundTripMs = 0;
    WorkerWait::Clock::time_point m_phaseEnd{};
    qint64 m_startBytes = 0;
    WorkerWait::Clock::time_point m_startTime{};
    double m_lastRate = 0; // bytes per second with one channel fewer; 0 before the first
    qint64 m_lastConfirmed = 0;
    WorkerWait::Clock::time_point m_lastMove{}; // when the confirmed count last grew
};
