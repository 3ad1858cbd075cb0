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

inline Clock::time_point after(int ms)
{
    return Clock::now() + std::chrono::milliseconds(ms);
}

// A limit as the messages give it: whole seconds, rounded up.
inline QString seconds(int ms)
{
    return QString::number((ms + 999) / 1000);
}

// Thrown on the worker thread when the caller gave up on the request (a handler threw): the
// caller rethrows its own exception, this one is dropped.
struct Cancelled
{
};

// One request of a transport, run by RunOnWorker.
struct Request
{
    std::function<void()> work;    // the worker thread: the request itself; may throw
    std::function<void()> deliver; // the caller's thread: raise the notifications due
    std::function<void()> idle;    // the caller's thread: the caller's idle handler
    // The caller's thread, when `deliver` or `idle` threw: makes `work` end at once (it
    // throws Cancelled or returns); the worker is joined after it.
    std::function<void()> cancel;
};

// Runs `request.work` on a thread of its own while this thread raises the notifications
// and calls the idle handler every `intervalMs`, one request at a time: `busy` refuses a
// second one (from a handler) with the client's "busy" message. Once the work ended the
// notifications due are raised one last time. Throws what the work threw, or what a handler
// threw, always after the worker ended.
void RunOnWorker(bool& busy, int intervalMs, const Request& request);

} // namespace WorkerWait

// The caller's side of a request whose work runs on a thread of its own (libcurl's or
// libssh2's): until the worker sets `done` (under `mutex`, then notifying `finished`), this
// thread raises the notifications (`deliver`) and then calls `idle`, every `intervalMs`.
// Throws what `deliver` or `idle` threw; the caller must then stop its worker and join it
// before anything the worker uses goes away.
void RaiseUntilDone(std::mutex& mutex, std::condition_variable& finished, const bool& done,
                    int intervalMs, const std::function<void()>& deliver,
                    const std::function<void()>& idle);
