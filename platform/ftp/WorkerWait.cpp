#include "platform/ftp/WorkerWait.h"

#include "platform/error/UserError.h"
#include "platform/ftp/FtpMessages.h"

#include <QAbstractEventDispatcher>
#include <QTimer>

#include <chrono>
#include <exception>
#include <thread>

void RaiseUntilDone(std::mutex& mutex, std::condition_variable& finished, const bool& done,
                    int intervalMs, const std::function<void()>& deliver,
                    const std::function<void()>& idle)
{
    // A handler that lets events run can open a modal dialog (About, a message box): its own
    // event loop then runs on top of this one, which stands still until the dialog closes,
    // while the worker goes on sending. The notifications must not stand still with it, so
    // a timer raises them too, from whichever event loop runs. It is started afresh for each
    // turn before the handlers run: a timer whose handler has not returned yet is never
    // fired again by Qt, and a dialog opened from that handler would stop it.
    std::exception_ptr tickFailure;
    QTimer ticker;
    ticker.setSingleShot(true);
    ticker.setInterval(intervalMs);
    QObject::connect(&ticker, &QTimer::timeout, [&deliver, &ticker, &tickFailure] {
        ticker.start();
        try {
            deliver();
        } catch (...) {
            // Nothing may be thrown through Qt's event loop; the loop below raises it.
            ticker.stop();
            if (!tickFailure)
                tickFailure = std::current_exception();
        }
    });
    if (QAbstractEventDispatcher::instance() != nullptr)
        ticker.start();
    try {
        for (;;) {
            if (tickFailure)
                std::rethrow_exception(tickFailure);
            {
                std::unique_lock lock(mutex);
                finished.wait_for(lock, std::chrono::milliseconds(intervalMs),
                                  [&done] { return done; });
                if (done)
                    break;
            }
            deliver();
            idle();
        }
        if (tickFailure)
            std::rethrow_exception(tickFailure);
    } catch (...) {
        ticker.stop();
        throw;
    }
    ticker.stop();
}

namespace WorkerWait {

void RunOnWorker(bool& busy, int intervalMs, const Request& request)
{
    if (busy)
        throw UserError(FtpText::busy());
    busy = true;
    struct Unbusy
    {
        bool& busy;
        ~Unbusy() { busy = false; }
    } unbusy{busy};

    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            request.work();
        } catch (const Cancelled&) {
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(mutex);
        done = true;
        finished.notify_all();
    });
    try {
        RaiseUntilDone(mutex, finished, done, intervalMs, request.deliver, request.idle);
    } catch (...) {
        // A handler threw: the worker is stopped before anything it uses goes away.
        request.cancel();
        worker.join();
        throw;
    }
    worker.join();
    // What the work reached after the last turn still goes out, before its outcome: a store
    // that broke off before the first turn has begun and moved all the same, and the caller
    // shows how far it came.
    request.deliver();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace WorkerWait
