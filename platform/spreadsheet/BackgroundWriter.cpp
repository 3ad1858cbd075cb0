/*
 * Runs a WorkbookWriter on its own thread, fed by a bounded queue of cell batches under one mutex.
 * Push blocks while the queue is full, Run takes batches in order and writes them, and Finish or
 * the destructor tells it to stop. m_wake wakes the thread for work or for stopping; m_room wakes
 * a Push waiting for space.
 */
#include "platform/spreadsheet/BackgroundWriter.h"

#include "platform/spreadsheet/WorkbookWriter.h"

#include <QFile>

namespace Spreadsheet {

// Members are built in declaration order and m_thread is declared last, so Run starts only after
// the path, columns and queue exist.
BackgroundWriter::BackgroundWriter(QString path, std::map<int, Column> columns)
    : m_path(std::move(path)), m_columns(std::move(columns)), m_thread([this] { Run(); })
{
}

BackgroundWriter::~BackgroundWriter()
{
    if (m_thread.joinable()) {
        {
            const std::lock_guard lock(m_mutex);
            m_abandon = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    // m_done is false when the thread was abandoned or Close failed, and only then is the partial
    // file removed.
    if (!m_done)
        QFile::remove(m_path);
}

void BackgroundWriter::Push(std::vector<PendingCell>&& cells)
{
    {
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [this] { return m_queue.size() < kMaxQueuedBatches; });
        m_queue.push_back(std::move(cells));
    }
    m_wake.notify_one();
}

bool BackgroundWriter::Finish()
{
    {
        const std::lock_guard lock(m_mutex);
        m_finishing = true;
    }
    m_wake.notify_one();
    m_thread.join();
    return m_done;
}

void BackgroundWriter::Run()
{
    WorkbookWriter writer(m_path);
    writer.SetColumns(m_columns);
    for (;;) {
        std::vector<PendingCell> cells;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_abandon || m_finishing || !m_queue.empty(); });
            if (m_abandon)
                return;
            // Finishing waits until the queue is empty, so every batch pushed is written before
            // Close.
            if (m_queue.empty()) {
                lock.unlock();
                m_done = writer.Close();
                return;
            }
            cells = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // The notify and the writing happen without the lock, so Push can queue the next batch
        // meanwhile.
        m_room.notify_one();
        for (const PendingCell& cell : cells)
            writer.Write(cell.row, cell.column, cell.style, cell.text);
    }
}

} // namespace Spreadsheet
