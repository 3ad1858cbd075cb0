#include "data/RowStore.h"

void TRowStore::clear()
{
    m_cells.clear();
    m_rows = 0;
    m_first = 0;
}

void TRowStore::dropBefore(int Row)
{
    // Let go in blocks: the rows left move to the front of the block once per block, not once
    // per row.
    constexpr int Block = 256;
    const int count = qMin(Row - m_first, m_rows);
    if (count < Block)
        return;
    m_cells.remove(0, qsizetype(count) * m_columns);
    m_cells.squeeze();
    m_rows -= count;
    m_first += count;
}

void TRowStore::set(int Row, const QVariantList& Values)
{
    for (int i = 0; i < m_columns; ++i)
        m_cells[Index(Row) + i] = Values.value(i);
}

void TRowStore::insert(int Row, const QVariantList& Values)
{
    const qsizetype at = Index(Row);
    m_cells.insert(at, m_columns, QVariant());
    ++m_rows;
    set(Row, Values);
}

void TRowStore::removeAt(int Row)
{
    m_cells.remove(Index(Row), m_columns);
    --m_rows;
}
