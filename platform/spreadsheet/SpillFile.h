#pragma once

#include "platform/spreadsheet/BackgroundWriter.h"

#include <QString>
#include <QTemporaryFile>

#include <functional>
#include <utility>
#include <vector>

namespace Spreadsheet {

// A cell as the spill gives it back: its style is the sheet's index (0: the column's), so
// that a column changed later still reaches it.
struct SpilledCell
{
    int column;
    int style;
    QString text;
};

// The cells a large sheet let go of once they went to the writer, in a temporary file in the
// order they were handed over (rows ascending), so that a program coming back to them still
// finds them, and the workbook can be written again from them without holding every row.
class SpillFile
{
public:
    // Creates the file in the temporary folder; false when it cannot.
    bool Open();
    // Adds a batch of cells, rows ascending, after every earlier batch's rows. When the file
    // cannot take them, every later read throws UserError saying why.
    void Append(const std::vector<PendingCell>& cells);

    // The cells of `row` (empty when it has none).
    std::vector<SpilledCell> RowCells(int row);
    // Every row in order, with its cells.
    void ForEachRow(const std::function<void(int row, std::vector<SpilledCell>& cells)>& visit);

private:
    struct Batch
    {
        int firstRow;
        int lastRow;
        qint64 offset;
        qint64 size;
    };
    // Reads one batch back and hands its rows to `visit`.
    void ReadBatch(const Batch& batch,
                   const std::function<void(int row, std::vector<SpilledCell>& cells)>& visit);
    void CheckReadable() const;
    void Fail(const QString& reason);

    QTemporaryFile m_file;
    std::vector<Batch> m_batches;
    qint64 m_end = 0;
    QString m_failure;
    QByteArray m_buffer; // one batch as written, reused
};

} // namespace Spreadsheet
