#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// The time every limit of a request counts in: a steady clock, so that a change of the wall
// clock never ends or stretches a wait.
namespace WorkerWait {

using Clock = std::chrono::steady_clock;

inline qint64 msSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A limit as the messages give it: whole seconds, rounded up.
inline QString seconds(int ms)
{
    return QString::number((ms + 999) / 1000);
}

} // namespace WorkerWait

// The caller's side of a request whose work runs on a thread of its own (libcurl's or
// libssh2's): until the worker sets `done` (under `mutex`, then notifying `finished`), this
// thread raises the notifications (`deliver`) and then calls `idle`, every `intervalMs`.
// Throws what `deliver` or `idle` threw; the caller must then stop its worker and join it
// before anything the worker uses goes away.
void RaiseUntilDone(std::mutex& mutex, std::condition_variable& finished, const bool& done,
                    int intervalMs, const std::function<void()>& deliver,
                    const std::function<void()>& idle);
