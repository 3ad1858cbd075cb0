#include "platform/spreadsheet/SheetAddress.h"

#include <algorithm>
#include <utility>

namespace SheetAddress {

namespace {

// The letters of a zero-based column into `out` (room for 4), returning how many; none for a
// negative index.
int ColumnLetters(int column, char16_t* out)
{
    // Bijective base 26: after Z comes AA, after ZZ comes AAA. Up to ZZ this is the
    // two-letter scheme "A + c / 26 - 1, A + c % 26".
    char16_t reversed[8];
    int count = 0;
    for (int c = column; c >= 0 && count < 8; c = c / 26 - 1)
        reversed[count++] = char16_t(u'A' + c % 26);
    for (int i = 0; i < count; ++i)
        out[i] = reversed[count - 1 - i];
    return count;
}

// The decimal digits of `value` into `out` (room for 11), returning how many.
int Digits(int value, char16_t* out)
{
    char16_t reversed[12];
    int count = 0;
    for (qint64 r = value < 0 ? -qint64(value) : value; r > 0 || count == 0; r /= 10)
        reversed[count++] = char16_t(u'0' + r % 10);
    if (value < 0)
        reversed[count++] = u'-';
    for (int i = 0; i < count; ++i)
        out[i] = reversed[count - 1 - i];
    return count;
}

} // namespace

QString ColumnName(int column)
{
    char16_t letters[8];
    const int count = ColumnLetters(column, letters);
    return QString(reinterpret_cast<const QChar*>(letters), count);
}

QString CodRange(int c1, int c2, int row)
{
    QString address;
    WriteCodRange(address, c1, c2, row);
    return address;
}

void WriteCodRange(QString& address, int c1, int c2, int row)
{
    // Built by hand into the caller's text: an export asks for one address per cell, and a
    // text that nobody else shares is rewritten in place.
    char16_t text[48];
    int size = ColumnLetters(c1, text);
    char16_t digits[12];
    const int count = row == 0 ? 0 : Digits(row, digits);
    std::copy(digits, digits + count, text + size);
    size += count;
    text[size++] = u':';
    size += ColumnLetters(c2, text + size);
    std::copy(digits, digits + count, text + size);
    size += count;
    address.resize(size);
    std::copy(text, text + size, reinterpret_cast<char16_t*>(address.data()));
}

namespace {

// Reads letters then digits from `text` at `pos`; either part may be missing.
bool ReadCorner(QStringView text, qsizetype& pos, int& column, int& row)
{
    column = -1;
    row = 0;
    qint64 c = 0;
    qsizetype letters = 0;
    while (pos < text.size()) {
        char16_t ch = text[pos].unicode();
        if (ch >= u'a' && ch <= u'z')
            ch -= u'a' - u'A';
        if (ch < u'A' || ch > u'Z')
            break;
        c = c * 26 + (ch - u'A' + 1);
        if (++letters > 3)
            return false;
        ++pos;
    }
    if (letters > 0) {
        if (c - 1 > MaxColumn)
            return false;
        column = int(c - 1);
    }
    qint64 r = 0;
    qsizetype digits = 0;
    while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9') {
        r = r * 10 + (text[pos].unicode() - u'0');
        if (++digits > 7)
            return false;
        ++pos;
    }
    if (digits > 0) {
        if (r < 1 || r > MaxRow)
            return false;
        row = int(r);
    }
    return letters > 0;
}

} // namespace

bool ParseRange(const QString& text, Range& range)
{
    const QStringView view = QStringView(text).trimmed();
    qsizetype pos = 0;
    int c1 = 0, r1 = 0, c2 = 0, r2 = 0;
    if (!ReadCorner(view, pos, c1, r1))
        return false;
    if (pos == view.size()) {
        if (r1 == 0)
            return false; // a lone "B" is not an address
        c2 = c1;
        r2 = r1;
    } else {
        if (view[pos] != u':')
            return false;
        ++pos;
        if (!ReadCorner(view, pos, c2, r2) || pos != view.size())
            return false;
        if ((r1 == 0) != (r2 == 0))
            return false; // "A1:B" mixes a cell with a column
    }
    range.wholeColumns = (r1 == 0);
    range.firstColumn = std::min(c1, c2);
    range.lastColumn = std::max(c1, c2);
    range.firstRow = range.wholeColumns ? 1 : std::min(r1, r2);
    range.lastRow = range.wholeColumns ? MaxRow : std::max(r1, r2);
    return true;
}

} // namespace SheetAddress
