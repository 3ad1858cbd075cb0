/*
 * Runs each submitted frame's compression on its own std::async task and keeps the futures in a
 * deque, so frames come back in the order they were submitted. With the night log on, the task
 * also collects the frame's header cards and digest. Every task reads the one m_cancel flag
 * through `this`, and compress looks at it between steps.
 */
#include "platform/zip/FrameQueue.h"

#include "platform/zip/NightLog.h"

#include <QThread>

#include <chrono>

namespace {

constexpr std::chrono::milliseconds kIdleTurn{30};

} // namespace

FrameQueue::FrameQueue()
    : m_workers(FitsFrame::threadsMayShare() ? std::max(1, QThread::idealThreadCount()) : 1)
{
}

FrameQueue::~FrameQueue()
{
    cancel();
}

void FrameQueue::submit(const QString& path, const QString& absolute,
                        std::unique_ptr<SourceFile> source)
{
    Frame frame;
    frame.path = path;
    frame.absolute = absolute;
    frame.source = std::move(source);
    frame.result =
        std::async(std::launch::async, [this, absolute, nightLog = m_nightLog, fault = m_fault] {
            Result result;
            result.packed = FitsFrame::compress(absolute, m_cancel, fault);
            // Once cancelled, the cards and digest are skipped because the result is dropped
            // anyway.
            if (nightLog && !m_cancel) {
                result.cards = FitsFrame::nightLogCards(absolute);
                result.sha256 = Sha256::ofFile(absolute);
            }
            return result;
        });
    m_frames.push_back(std::move(frame));
}

bool FrameQueue::frontIsDone() const
{
    return !m_frames.empty() &&
           m_frames.front().result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

FrameQueue::Frame FrameQueue::takeFront(const std::function<void()>& idle)
{
    // The queue must not be empty here, since front() is called unchecked.
    while (m_frames.front().result.wait_for(kIdleTurn) != std::future_status::ready)
        idle();
    Frame frame = std::move(m_frames.front());
    m_frames.pop_front();
    return frame;
}

void FrameQueue::cancel()
{
    m_cancel = true;
    // Clearing must come after setting the flag, or the blocking future destructors would wait out
    // whole compressions.
    m_frames.clear(); // each future waits for its worker
    // Reset so that frames submitted after a cancel are not stopped at once.
    m_cancel = false;
}
