#include "platform/spreadsheet/Sheet.h"

#include "platform/spreadsheet/BackgroundWriter.h"
#include "platform/spreadsheet/SpillFile.h"

#include <QTemporaryFile>

#include <algorithm>
#include <climits>

namespace Spreadsheet {

namespace {

// Rows the sheet gathers before handing them to the background writer, and how many of the
// newest rows it holds back, which a program may still be filling.
constexpr int StreamBatchRows = 512;
constexpr int StreamLagRows = 2;

bool BeforeColumn(const Cell& cell, int column)
{
    return cell.column < column;
}

void TakeCells(Row& row, std::vector<SpilledCell>& cells)
{
    for (SpilledCell& cell : cells)
        row.cells.push_back(Cell{cell.column, cell.style, std::move(cell.text)});
}

} // namespace

Sheet::Sheet() = default;

Sheet::~Sheet()
{
    // The writer goes first: its thread reads nothing of the sheet, but holds shared texts.
    streamer.reset();
}

Column& Sheet::ColumnAt(int column)
{
    if (handedOver > 0)
        StopStreaming();
    return columns[column];
}

bool Sheet::StartSpill()
{
    auto file = std::make_unique<SpillFile>();
    if (!file->Open())
        return false;
    spill = std::move(file);
    return true;
}

void Sheet::StartStreaming()
{
    QTemporaryFile part(folder + QStringLiteral("/.workbook-XXXXXX.part"));
    part.setAutoRemove(false);
    if (folder.isEmpty() || !part.open()) {
        streamBroken = true;
        return;
    }
    streamer = std::make_unique<BackgroundWriter>(part.fileName(), columns);
}

void Sheet::StopStreaming()
{
    streamBroken = true;
    streamer.reset();
}

void Sheet::HandOver(int upTo)
{
    // Without a spill the sheet keeps every row, and the workbook is written from it.
    if (upTo <= handedOver || (!spill && !StartSpill()))
        return;
    if (!streamer && !streamBroken)
        StartStreaming();
    std::vector<PendingCell> cells;
    cells.reserve(size_t(std::max(0, std::min(upTo, highestRow) - handedOver)) * rowWidth);
    auto it = rows.upper_bound(handedOver);
    for (; it != rows.end() && it->first <= upTo; ++it)
        for (const Cell& cell : it->second.cells)
            cells.push_back(
                PendingCell{it->first, cell.column, StyleOf(cell), cell.style, cell.text});
    rows.erase(rows.upper_bound(handedOver), it);
    lastRow = rows.end();
    handedOver = upTo;
    // A spill that cannot take them fails only a program that comes back to them (the read,
    // or Release, says why): the background writer has them all the same.
    spill->Append(cells);
    if (streamer)
        streamer->Push(std::move(cells));
}

void Sheet::Restore(int row)
{
    std::vector<SpilledCell> spilled = spill ? spill->RowCells(row) : std::vector<SpilledCell>();
    if (spilled.empty())
        return;
    TakeCells(rows.try_emplace(row, &memory).first->second, spilled);
    lastRow = rows.end();
}

void Sheet::RestoreStyledRows(int first, int last)
{
    if (!spill || handedOver == 0)
        return;
    spill->ForEachRow([&](int row, std::vector<SpilledCell>& cells) {
        const bool styled = std::any_of(cells.begin(), cells.end(), [&](const SpilledCell& c) {
            return c.style != 0 && c.column >= first && c.column <= last;
        });
        if (styled && !rows.contains(row))
            TakeCells(rows.try_emplace(row, &memory).first->second, cells);
    });
    lastRow = rows.end();
}

void Sheet::ForEachCell(const std::function<void(int row, const Cell& cell)>& visit)
{
    auto held = rows.begin();
    const auto upTo = [&](int row) {
        for (; held != rows.end() && held->first < row; ++held)
            for (const Cell& cell : held->second.cells)
                visit(held->first, cell);
    };
    if (spill && handedOver > 0)
        spill->ForEachRow([&](int row, std::vector<SpilledCell>& cells) {
            upTo(row);
            // A row the program came back to is held again, as it last set it.
            if (held != rows.end() && held->first == row)
                return;
            for (SpilledCell& spilled : cells)
                visit(row, Cell{spilled.column, spilled.style, std::move(spilled.text)});
        });
    upTo(INT_MAX);
}

int Sheet::Intern(const CellStyle& style)
{
    const auto it = std::find(styles.begin() + 1, styles.end(), style);
    if (it != styles.end())
        return int(it - styles.begin());
    styles.push_back(style);
    return int(styles.size() - 1);
}

Row& Sheet::RowAt(int row)
{
    // Exports write row after row; remember the last one so they need no search.
    if (lastRow != rows.end() && lastRow->first == row)
        return lastRow->second;
    if (row <= handedOver) {
        StopStreaming();
        if (!rows.contains(row))
            Restore(row);
    }
    const auto [it, added] = rows.try_emplace(row, &memory);
    if (added) {
        it->second.cells.reserve(rowWidth);
        if (row > highestRow) {
            highestRow = row;
            // Rows well behind the newest one are taken as finished.
            if (row - StreamLagRows - handedOver >= StreamBatchRows)
                HandOver(row - StreamLagRows);
        }
    }
    lastRow = it;
    return it->second;
}

Cell& Sheet::CellAt(int row, int column)
{
    auto& cells = RowAt(row).cells;
    if (cells.empty() || cells.back().column < column) {
        cells.push_back(Cell{column, 0, {}});
        rowWidth = std::max(rowWidth, cells.size());
        return cells.back();
    }
    auto it = std::lower_bound(cells.begin(), cells.end(), column, BeforeColumn);
    if (it == cells.end() || it->column != column) {
        it = cells.insert(it, Cell{column, 0, {}});
        rowWidth = std::max(rowWidth, cells.size());
    }
    return *it;
}

const Cell* Sheet::FindCell(int row, int column) const
{
    const auto r = rows.find(row);
    if (r == rows.end() && (row > handedOver || !spill))
        return nullptr;
    if (r == rows.end() && m_peekedRow != row) {
        // Handed over: read from the spill, which leaves the writer going.
        m_peeked.cells.clear();
        std::vector<SpilledCell> cells = spill->RowCells(row);
        TakeCells(m_peeked, cells);
        m_peekedRow = row;
    }
    const auto& cells = r == rows.end() ? m_peeked.cells : r->second.cells;
    const auto it = std::lower_bound(cells.begin(), cells.end(), column, BeforeColumn);
    return it != cells.end() && it->column == column ? &*it : nullptr;
}

CellStyle Sheet::ColumnStyle(int column) const
{
    const auto it = columns.find(column);
    return it == columns.end() ? CellStyle{} : it->second.style;
}

CellStyle Sheet::StyleOf(const Cell& cell) const
{
    return cell.style ? styles[size_t(cell.style)] : ColumnStyle(cell.column);
}

CellStyle Sheet::EffectiveStyle(int row, int column) const
{
    const Cell* cell = FindCell(row, column);
    return cell ? StyleOf(*cell) : ColumnStyle(column);
}

} // namespace Spreadsheet
