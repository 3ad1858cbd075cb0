#include "data/RowStore.h"

void TRowStore::clear()
{
    m_cells.clear();
    m_rows = 0;
}

void TRowStore::set(int Row, const QVariantList& Values)
{
    for (int i = 0; i < m_columns; ++i)
        m_cells[qsizetype(Row) * m_columns + i] = Values.value(i);
}

void TRowStore::insert(int Row, const QVariantList& Values)
{
    const qsizetype at = qsizetype(Row) * m_columns;
    m_cells.insert(at, m_columns, QVariant());
    ++m_rows;
    set(Row, Values);
}

void TRowStore::removeAt(int Row)
{
    m_cells.remove(qsizetype(Row) * m_columns, m_columns);
    --m_rows;
}
