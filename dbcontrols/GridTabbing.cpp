#include "dbcontrols/GridTabbing.h"

#include <QHeaderView>

namespace GridTabbing {

namespace {

// The logical column shown at the end (or the start) of a row, or -1 when all are hidden.
int EdgeColumn(const QHeaderView& columns, bool last)
{
    const int count = columns.count();
    for (int i = 0; i < count; ++i) {
        const int logical = columns.logicalIndex(last ? count - 1 - i : i);
        if (!columns.isSectionHidden(logical))
            return logical;
    }
    return -1;
}

} // namespace

bool LeavesGrid(const QHeaderView& columns, int column, bool next, bool browsing)
{
    if (!browsing)
        return false;
    return column < 0 || column == EdgeColumn(columns, next);
}

} // namespace GridTabbing
