#pragma once

#include <QList>
#include <QVariant>

// The rows a dataset has read, in one block of values (row after row) rather than one block
// per row: walking a large table then costs no allocation per record.
//
// Rows are numbered from 0 in the order they were read. A walk that reads each row once lets
// go of the rows it passed (dropBefore); those rows then read as empty (null values), while
// size() still counts every row read.
class TRowStore
{
public:
    void setColumns(int Columns) { m_columns = Columns; }
    int size() const { return m_first + m_rows; }
    bool isEmpty() const { return size() == 0; }
    // How many rows from the start were let go.
    int dropped() const { return m_first; }
    void clear();
    const QVariant& cell(int Row, int Column) const
    {
        static const QVariant None;
        return Row < m_first ? None : m_cells.at(Index(Row) + Column);
    }
    QVariantList at(int Row) const
    {
        return Row < m_first ? QVariantList(m_columns) : m_cells.mid(Index(Row), m_columns);
    }
    // Lets go of the rows before Row.
    void dropBefore(int Row);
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
    qsizetype Index(int Row) const { return qsizetype(Row - m_first) * m_columns; }

    QList<QVariant> m_cells;
    int m_columns = 0;
    int m_rows = 0;  // rows held
    int m_first = 0; // rows let go before them
};
