#pragma once

#include "platform/spreadsheet/CellStyle.h"

#include <QString>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace Spreadsheet {

// A cell handed to the background writer: its text is shared, not copied. `style` is what it
// looks like now, `styleIndex` the sheet's index it has (0: its column's).
struct PendingCell
{
    int row;
    int column;
    CellStyle style;
    int styleIndex;
    QString text;
};

// Writes the finished rows of a large sheet on a thread of its own while the program goes on
// filling the next ones, so that the workbook is nearly written when the program lets go of
// it. The sheet keeps the cells it handed over in its spill file: whenever the program comes
// back to rows already handed over, the writer is dropped and the workbook is written from
// the spill and the sheet instead.
class BackgroundWriter
{
public:
    BackgroundWriter(QString path, std::map<int, Column> columns);
    // Stops the thread; the file goes unless Finish() completed it.
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    const QString& Path() const { return m_path; }

    // Hands the cells over; waits while kMaxQueuedBatches batches are still waiting for the
    // thread, so that a program filling rows faster than the workbook is written does not
    // hold the rows it let go of in this queue instead.
    void Push(std::vector<PendingCell>&& cells);
    static constexpr std::size_t kMaxQueuedBatches = 4;
    // Waits for every cell pushed and the packing; true when the workbook is complete.
    bool Finish();

private:
    void Run();

    QString m_path;
    std::map<int, Column> m_columns;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_room; // a batch was taken off the queue
    std::deque<std::vector<PendingCell>> m_queue;
    bool m_finishing = false;
    bool m_abandon = false;
    bool m_done = false; // written by the thread, read after joining it
    std::thread m_thread;
};

} // namespace Spreadsheet
