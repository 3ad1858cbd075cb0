#pragma once

#include <QString>

// Spreadsheet addresses in the A1 notation: column letters and row numbers counted from 1.
namespace SheetAddress {

// The last column and row a worksheet has (XFD and 1048576).
constexpr int MaxColumn = 16383;
constexpr int MaxRow = 1048576;

// Letters of a zero-based column index: 0 "A", 25 "Z", 26 "AA", 701 "ZZ", 702 "AAA".
// A negative index has no letters (empty text).
QString ColumnName(int column);

// The address of columns c1..c2 on one row ("B5:B5", "C12:D12"), or of the whole columns when
// row is 0 ("B:B"). Columns are zero-based, the row is a sheet row number.
QString CodRange(int c1, int c2, int row);
// The same address written into `address`, reusing its storage when nothing else shares it.
void WriteCodRange(QString& address, int c1, int c2, int row);

// A rectangle of cells, zero-based columns and 1-based rows; whole columns span every row.
struct Range
{
    int firstColumn = 0;
    int lastColumn = 0;
    int firstRow = 1;
    int lastRow = 1;
    bool wholeColumns = false;
};

// Reads "B5", "B5:C7" or "B:C" (letters in either case, corners in either order). Returns false
// for anything else, including columns or rows beyond the sheet.
bool ParseRange(const QString& text, Range& range);

} // namespace SheetAddress
