#pragma once

#include <QList>
#include <QVariant>

// The rows a dataset has read, in one block of values (row after row) rather than one block
// per row: walking a large table then costs no allocation per record.
class TRowStore
{
public:
    void setColumns(int Columns) { m_columns = Columns; }
    int size() const { return m_rows; }
    bool isEmpty() const { return m_rows == 0; }
    void clear();
    const QVariant& cell(int Row, int Column) const
    {
        return m_cells.at(qsizetype(Row) * m_columns + Column);
    }
    QVariantList at(int Row) const { return m_cells.mid(qsizetype(Row) * m_columns, m_columns); }
    void set(int Row, const QVariantList& Values);
    void insert(int Row, const QVariantList& Values);
    void append(const QVariantList& Values) { insert(m_rows, Values); }
    void removeAt(int Row);
    // Appends one row whose values Value(column) gives.
    template <class F> void appendWith(F Value)
    {
        for (int i = 0; i < m_columns; ++i)
            m_cells.append(Value(i));
        ++m_rows;
    }

private:
    QList<QVariant> m_cells;
    int m_columns = 0;
    int m_rows = 0;
};
