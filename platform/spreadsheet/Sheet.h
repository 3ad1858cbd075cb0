#pragma once

#include "platform/spreadsheet/CellStyle.h"
#include "platform/spreadsheet/SheetAddress.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <vector>

namespace Spreadsheet {

class BackgroundWriter;
class SpillFile;

struct Cell
{
    int column = 0;
    int style = 0; // 0: the column's style; else an index into Sheet::styles
    // Kept as the program handed it over (shared, not copied); converted when written.
    QString text;
};

struct Row
{
    explicit Row(std::pmr::memory_resource* memory) : cells(memory) {}
    std::pmr::vector<Cell> cells; // ordered by column
};

// The cells, columns and styles of a workbook's one sheet, as the program set them. A large
// sheet hands its finished rows to a background writer as it fills (see BackgroundWriter) and
// lets go of them: they wait in a spill file (SpillFile) in case the program comes back to
// them, so that a sheet of any size holds only its newest rows in memory.
struct Sheet
{
    Sheet();
    ~Sheet();
    Sheet(const Sheet&) = delete;
    Sheet& operator=(const Sheet&) = delete;

    // Rows and their cells come and go in large numbers: a pool serves them from large blocks
    // and takes back what rows let go of.
    std::pmr::unsynchronized_pool_resource memory;
    std::map<int, Column> columns;
    std::pmr::map<int, Row> rows{&memory};
    std::vector<CellStyle> styles{CellStyle{}}; // index 0 is never used by a cell
    std::pmr::map<int, Row>::iterator lastRow = rows.end();
    // The most cells a row has been given: new rows make room for as many at once, so that an
    // export filling row after row does not grow each row cell by cell.
    size_t rowWidth = 0;

    // Handing finished rows to a background writer: the folder its file goes to, the last row
    // handed over, the highest row so far, and whether the program came back to rows or
    // columns already handed over (the writer is gone then). The rows handed over are in the
    // spill; those the program came back to are in `rows` again, and win over the spill.
    QString folder;
    int handedOver = 0;
    int highestRow = 0;
    bool streamBroken = false;
    std::unique_ptr<BackgroundWriter> streamer;
    std::unique_ptr<SpillFile> spill;

    // A column to change: once rows went to the writer, their cells would keep the old style.
    Column& ColumnAt(int column);
    // Hands rows handedOver + 1 .. upTo to the spill and the background writer, starting them
    // the first time, and lets go of them.
    void HandOver(int upTo);
    // Every cell in row order, the rows handed over and those still held together.
    void ForEachCell(const std::function<void(int row, const Cell& cell)>& visit);
    int Intern(const CellStyle& style);
    Row& RowAt(int row);
    Cell& CellAt(int row, int column);
    const Cell* FindCell(int row, int column) const;
    CellStyle ColumnStyle(int column) const;
    CellStyle StyleOf(const Cell& cell) const;
    CellStyle EffectiveStyle(int row, int column) const;

    // Changes the style of the cells of `range` with `change`; on whole columns it changes the
    // columns' style, which their cells without a style of their own follow, and the cells that
    // have one.
    template <typename Change> void Restyle(const SheetAddress::Range& range, Change change);

private:
    bool StartSpill();
    void StartStreaming();
    // The program came back to what the writer already has: the writer goes.
    void StopStreaming();
    // Brings row `row` back from the spill into `rows` (nothing when it has no cells there).
    void Restore(int row);
    // Brings back every row of the spill that has a cell with a style of its own in columns
    // first..last: restyling whole columns reaches those.
    void RestoreStyledRows(int first, int last);

    // A row read from the spill without bringing it back (FindCell).
    mutable Row m_peeked{std::pmr::get_default_resource()};
    mutable int m_peekedRow = 0;
};

template <typename Change> void Sheet::Restyle(const SheetAddress::Range& range, Change change)
{
    if (range.wholeColumns) {
        for (int c = range.firstColumn; c <= range.lastColumn; ++c)
            change(ColumnAt(c).style, c, 0);
        RestoreStyledRows(range.firstColumn, range.lastColumn);
        for (auto& [rowNumber, row] : rows)
            for (auto& cell : row.cells)
                if (cell.style && cell.column >= range.firstColumn &&
                    cell.column <= range.lastColumn) {
                    CellStyle style = styles[cell.style];
                    change(style, cell.column, rowNumber);
                    cell.style = Intern(style);
                }
        return;
    }
    for (int r = range.firstRow; r <= range.lastRow; ++r)
        for (int c = range.firstColumn; c <= range.lastColumn; ++c) {
            Cell& cell = CellAt(r, c);
            CellStyle style = StyleOf(cell);
            change(style, c, r);
            cell.style = Intern(style);
        }
    lastRow = rows.end();
}

} // namespace Spreadsheet
