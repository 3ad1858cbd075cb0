#pragma once

#include "platform/ftp/WorkerWait.h"

#include <QtGlobal>

// How many SFTP channels a store writes through. A setting of 1..16 is that many (as far as
// the server allows and the file has chunks for them). 0 is automatic: one channel first,
// then one more while the confirmed rate still grows noticeably with each one added, up to
// AutomaticMost. On a short link one channel already keeps the server busy and the count
// stays at one or two; on a long link each channel adds a window's worth in flight. There,
// a file of many chunks starts with LongLinkStart channels at once, opened back to back: grown
// one at a time, each measured over several round trips, they would come too late to matter.
class SshStreamGrowth
{
public:
    static constexpr int Most = 16;
    static constexpr int AutomaticMost = 8;
    // Another channel must raise the rate by this much to count as growth.
    static constexpr double NoticeableGain = 1.15;
    // The least time a count is measured for; longer on a link with a long round trip.
    static constexpr int LeastPhaseMs = 500;
    // A round trip from this long on is a long link, and a file of at least this many chunks
    // per channel is worth starting LongLinkStart channels for.
    static constexpr qint64 LongLinkMs = 50;
    static constexpr int LongLinkStart = 4;
    static constexpr qint64 LongLinkChunksEach = 2;

    // `roundTripMs`: the login's measure of one round trip (0 unknown); `chunks`: how many
    // chunks the store writes.
    explicit SshStreamGrowth(int setting, qint64 roundTripMs = 0, qint64 chunks = 0);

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
    int m_ready = 0; // channels that began to write
    qint64 m_roundTripMs = 0;
    WorkerWait::Clock::time_point m_phaseEnd{};
    qint64 m_startBytes = 0;
    WorkerWait::Clock::time_point m_startTime{};
    double m_lastRate = 0; // bytes per second with one channel fewer; 0 before the first
    qint64 m_lastConfirmed = 0;
    WorkerWait::Clock::time_point m_lastMove{}; // when the confirmed count last grew
};
