/*
 * Keeps a large sheet's handed-over cells in a temporary file. Append writes each batch at the
 * file's end as records of a fixed head (row, column, style, length) followed by the text's UTF-16
 * units, and notes the batch's row span, offset and size. RowCells reads only batches whose span
 * covers the row, while ForEachRow reads them all in order. After the first write or read failure,
 * Append writes nothing and every read throws UserError with the kept reason.
 */
#include "platform/spreadsheet/SpillFile.h"

#include "platform/error/UserError.h"

#include <QDir>

#include <cstring>

namespace Spreadsheet {

namespace {

// A cell on file: row, column, style index and text length, then the text's UTF-16 units.
struct CellHead
{
    qint32 row;
    qint32 column;
    qint32 style;
    qint32 length;
};

void Put(QByteArray& out, const PendingCell& cell)
{
    // The length counts UTF-16 units, not bytes: a 3-character text takes a 16-byte head plus 6
    // bytes.
    const CellHead head{cell.row, cell.column, cell.styleIndex, qint32(cell.text.size())};
    out.append(reinterpret_cast<const char*>(&head), sizeof head);
    out.append(reinterpret_cast<const char*>(cell.text.constData()),
               qsizetype(cell.text.size() * sizeof(QChar)));
}

} // namespace

bool SpillFile::Open()
{
    m_file.setFileTemplate(QDir::tempPath() + QStringLiteral("/.workbook-rows-XXXXXX"));
    return m_file.open();
}

void SpillFile::Append(const std::vector<PendingCell>& cells)
{
    // After a failure, later batches are dropped instead of being written after a gap, since every
    // read throws anyway.
    if (!m_failure.isEmpty() || cells.empty())
        return;
    m_buffer.clear();
    for (const PendingCell& cell : cells)
        Put(m_buffer, cell);
    // The seek is needed each time because ReadBatch moves the file position.
    if (!m_file.seek(m_end) || m_file.write(m_buffer) != m_buffer.size() || !m_file.flush()) {
        Fail(m_file.errorString());
        return;
    }
    // The span comes from the first and last cells, so it holds only while the cells arrive in
    // ascending row order.
    m_batches.push_back(Batch{cells.front().row, cells.back().row, m_end, m_buffer.size()});
    m_end += m_buffer.size();
}

std::vector<SpilledCell> SpillFile::RowCells(int row)
{
    CheckReadable();
    std::vector<SpilledCell> found;
    for (const Batch& batch : m_batches)
        if (batch.firstRow <= row && row <= batch.lastRow)
            ReadBatch(batch, [&](int r, std::vector<SpilledCell>& cells) {
                // If a row turns up in more than one batch, the last batch read wins.
                if (r == row)
                    found = std::move(cells);
            });
    return found;
}

void SpillFile::ForEachRow(
    const std::function<void(int row, std::vector<SpilledCell>& cells)>& visit)
{
    CheckReadable();
    for (const Batch& batch : m_batches)
        ReadBatch(batch, visit);
}

void SpillFile::ReadBatch(
    const Batch& batch, const std::function<void(int row, std::vector<SpilledCell>& cells)>& visit)
{
    QByteArray data;
    if (m_file.seek(batch.offset))
        data = m_file.read(batch.size);
    if (data.size() != batch.size) {
        Fail(m_file.errorString());
        throw UserError(m_failure);
    }
    std::vector<SpilledCell> cells;
    int row = batch.firstRow;
    // A row's cells lie together, so a change of row closes the previous one: rows 5, 5, 6 give
    // visit(5, two cells), then visit(6, one cell) after the loop.
    for (qsizetype at = 0; at < data.size();) {
        CellHead head;
        std::memcpy(&head, data.constData() + at, sizeof head);
        at += qsizetype(sizeof head);
        if (head.row != row && !cells.empty()) {
            visit(row, cells);
            cells.clear();
        }
        row = head.row;
        cells.push_back(SpilledCell{
            head.column, head.style,
            QString(reinterpret_cast<const QChar*>(data.constData() + at), head.length)});
        at += qsizetype(head.length) * qsizetype(sizeof(QChar));
    }
    if (!cells.empty())
        visit(row, cells);
}

void SpillFile::CheckReadable() const
{
    // Rows that could not be kept are missing: nothing read from here would be complete.
    if (!m_failure.isEmpty())
        throw UserError(m_failure);
}

void SpillFile::Fail(const QString& reason)
{
    // Only the first reason is kept.
    if (m_failure.isEmpty())
        m_failure = QStringLiteral("the rows already set could not be kept in the temporary "
                                   "folder %1: %2")
                        .arg(QDir::tempPath(), reason);
}

} // namespace Spreadsheet
