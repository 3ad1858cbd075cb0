#pragma once

class QHeaderView;

namespace GridTabbing {

// Whether Tab (Shift+Tab when `next` is false) on the cell in the logical column `column`
// leaves the grid: it does from the last (first) column the user sees, in the order shown,
// while the grid is browsing, so that a form is walked with Tab as users expect; inside a row,
// and while a record is edited, Tab moves between cells. A grid without a current cell is left
// at once.
bool LeavesGrid(const QHeaderView& columns, int column, bool next, bool browsing);

} // namespace GridTabbing
