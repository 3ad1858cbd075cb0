#pragma once

#include "platform/zip/FitsFrame.h"
#include "platform/zip/SourceFile.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>

// The FITS frames of an archive being compressed, one frame per worker thread, while the
// calling thread writes the archive: they come back in the order they went in. With a CFITSIO
// that is not reentrant a single worker compresses one frame after the other; that still
// overlaps the compression with the archive's writing and digest, and is the most the library
// allows safely.
class FrameQueue
{
public:
    struct Result
    {
        FitsFrame::Packed packed;
        QStringList cards; // for the night log, when asked for
        QByteArray sha256; // of the original, for the night log
    };
    struct Frame
    {
        QString path;
        QString absolute;
        std::unique_ptr<SourceFile> source; // kept open: a frame refused goes in as it is
        std::future<Result> result;
    };

    FrameQueue();
    ~FrameQueue();
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    int workers() const { return m_workers; }
    void setNightLog(bool on) { m_nightLog = on; }
    void setReadBackFault(FitsFrame::ReadBackFault fault) { m_fault = std::move(fault); }

    bool isEmpty() const { return m_frames.empty(); }
    int size() const { return int(m_frames.size()); }
    // Starts compressing the frame; a worker is free for it when size() < workers().
    void submit(const QString& path, const QString& absolute, std::unique_ptr<SourceFile> source);
    bool frontIsDone() const;
    // The oldest frame, once it is done; `idle` is called every few tens of milliseconds until
    // then and may throw, which leaves the frame in the queue.
    Frame takeFront(const std::function<void()>& idle);
    // Stops every frame at its next step and drops them all, waiting for the workers.
    void cancel();

private:
    int m_workers = 1;
    bool m_nightLog = false;
    FitsFrame::ReadBackFault m_fault;
    std::atomic_bool m_cancel{false};
    std::deque<Frame> m_frames;
};
