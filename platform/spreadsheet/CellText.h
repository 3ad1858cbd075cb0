#pragma once

#include <QString>
#include <QStringView>

// A cell's text as the sheet's XML stores it. XML 1.0 cannot carry most control characters,
// U+FFFE, U+FFFF or half of a surrogate pair, and a reader refuses the whole workbook when one
// appears; the file format writes each of them as the escape _xHHHH_ (the UTF-16 unit in hex),
// which spreadsheet programs turn back into the character. CR is escaped as well, since an XML
// reader would turn a raw one into LF. A NUL is escaped like the others, so it does not end the
// text for the C library that writes the file. Text that merely looks like an escape keeps its
// meaning by writing its underscore as _x005F_.
namespace Spreadsheet::CellText {

// How many UTF-16 units `text` takes once escaped: the spreadsheet's limit on a cell's text
// counts these.
qsizetype StoredLength(QStringView text);

// `text` with every escape the format needs; the text itself when it needs none.
QString Escaped(const QString& text);

} // namespace Spreadsheet::CellText
