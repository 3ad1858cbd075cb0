/*
 * Translates the automation client's integers for horizontal alignment, line style and border
 * index into the sheet's Alignment, LineStyle and Edge values, and back. Each function is a plain
 * switch with no shared state. A number with no case throws UserError naming it. The reverse
 * direction always yields a number, with its default case covering the remaining value.
 */
#include "platform/spreadsheet/AutomationNumbers.h"

#include "platform/error/UserError.h"

namespace Spreadsheet::AutomationNumbers {

Alignment ToAlignment(int value)
{
    // Several alignments accept two numbers that land on the same value: 2 and -4131 both give
    // Left, and 6 and -4130 both give Justify.
    switch (value) {
    case 1:
        return Alignment::General;
    case 2:
    case -4131:
        return Alignment::Left;
    case 3:
    case -4108:
        return Alignment::Center;
    case 4:
    case -4152:
        return Alignment::Right;
    case 5:
        return Alignment::Fill;
    case 6:
    case -4130:
        return Alignment::Justify;
    case 7:
        return Alignment::CenterAcross;
    case -4117:
        return Alignment::Distributed;
    default:
        throw UserError(QStringLiteral("%1 is not a horizontal alignment").arg(value));
    }
}

// Setting Left as 2 and reading it back gives -4131, because only the negative number is returned
// where one exists.
int FromAlignment(Alignment align)
{
    switch (align) {
    case Alignment::Left:
        return -4131;
    case Alignment::Center:
        return -4108;
    case Alignment::Right:
        return -4152;
    case Alignment::Fill:
        return 5;
    case Alignment::Justify:
        return -4130;
    case Alignment::CenterAcross:
        return 7;
    case Alignment::Distributed:
        return -4117;
    // General is the only alignment without a case here, so it returns 1, which ToAlignment maps
    // back to General.
    default:
        return 1;
    }
}

LineStyle ToLineStyle(int value)
{
    switch (value) {
    case 1:
        return LineStyle::Continuous;
    case -4115:
        return LineStyle::Dashed;
    case -4118:
        return LineStyle::Dotted;
    case 4:
        return LineStyle::DashDot;
    case 5:
        return LineStyle::DashDotDot;
    case -4119:
        return LineStyle::Double;
    case 13:
        return LineStyle::SlantDashDot;
    case -4142:
        return LineStyle::None;
    default:
        throw UserError(QStringLiteral("%1 is not a line style").arg(value));
    }
}

int FromLineStyle(LineStyle line)
{
    switch (line) {
    case LineStyle::None:
        return -4142;
    case LineStyle::Dashed:
        return -4115;
    case LineStyle::Dotted:
        return -4118;
    case LineStyle::DashDot:
        return 4;
    case LineStyle::DashDotDot:
        return 5;
    case LineStyle::Double:
        return -4119;
    case LineStyle::SlantDashDot:
        return 13;
    // Continuous is the only style without a case here, so it returns 1, which ToLineStyle reads
    // as Continuous.
    default:
        return 1;
    }
}

bool IsBorderIndex(int index)
{
    // Indexes 5 and 6 fall in the gap and are refused, matching ToEdge, which has no case for
    // them.
    return (index >= 1 && index <= 4) || (index >= 7 && index <= 10);
}

bool IsOuterEdge(int index)
{
    // This is meaningful only after IsBorderIndex has passed, since any number from 7 up counts as
    // outer.
    return index >= 7;
}

Edge ToEdge(int index)
{
    // Inner and outer indexes share edges: 1 and 7 give Left, 2 and 10 give Right, 3 and 8 give
    // Top, and 4 and 9 give Bottom. The Edge alone therefore cannot tell them apart, so callers
    // ask IsOuterEdge.
    switch (index) {
    case 1:
    case 7:
        return Left;
    case 2:
    case 10:
        return Right;
    case 3:
    case 8:
        return Top;
    case 4:
    case 9:
        return Bottom;
    default:
        throw UserError(QStringLiteral("%1 is not a border index").arg(index));
    }
}

} // namespace Spreadsheet::AutomationNumbers
