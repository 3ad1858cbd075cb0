#include "platform/spreadsheet/Sheet.h"

#include "platform/spreadsheet/BackgroundWriter.h"

#include <QTemporaryFile>

#include <algorithm>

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
        streamBroken = true;
    return columns[column];
}

bool Sheet::StartStreaming()
{
    QTemporaryFile part(folder + QStringLiteral("/.workbook-XXXXXX.part"));
    part.setAutoRemove(false);
    if (folder.isEmpty() || !part.open()) {
        streamBroken = true;
        return false;
    }
    streamer = std::make_unique<BackgroundWriter>(part.fileName(), columns);
    return true;
}

void Sheet::HandOver(int upTo)
{
    if (streamBroken || upTo <= handedOver)
        return;
    if (!streamer && !StartStreaming())
        return;
    std::vector<PendingCell> cells;
    cells.reserve(size_t(std::max(0, std::min(upTo, highestRow) - handedOver)) * rowWidth);
    for (auto it = rows.upper_bound(handedOver); it != rows.end() && it->first <= upTo; ++it)
        for (const Cell& cell : it->second.cells)
            cells.push_back(PendingCell{it->first, cell.column, StyleOf(cell), cell.text});
    handedOver = upTo;
    streamer->Push(std::move(cells));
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
    if (row <= handedOver)
        streamBroken = true;
    if (lastRow != rows.end() && lastRow->first == row)
        return lastRow->second;
    const auto [it, added] = rows.try_emplace(row, &memory);
    if (added) {
        it->second.cells.reserve(rowWidth);
        if (row > highestRow) {
            highestRow = row;
            // Rows well behind the newest one are taken as finished.
            if (!streamBroken && row - StreamLagRows - handedOver >= StreamBatchRows)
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
    if (r == rows.end())
        return nullptr;
    const auto& cells = r->second.cells;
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
