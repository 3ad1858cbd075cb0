#pragma once

#include "platform/spreadsheet/CellStyle.h"

// The numbers an automation client uses for alignments, border indexes and line styles (listed
// in Spreadsheet.h), turned into the sheet's own terms and back. A number the spreadsheet does
// not know throws UserError, as the spreadsheet would report an automation error.
namespace Spreadsheet::AutomationNumbers {

Alignment ToAlignment(int value);
// Where a style has two numbers, the newer (negative) one.
int FromAlignment(Alignment align);

LineStyle ToLineStyle(int value);
int FromLineStyle(LineStyle line);

// Border indexes 1 to 4 and 7 to 10; the outer edges (7 to 10) are those of the whole range.
bool IsBorderIndex(int index);
bool IsOuterEdge(int index);
Edge ToEdge(int index);

} // namespace Spreadsheet::AutomationNumbers
