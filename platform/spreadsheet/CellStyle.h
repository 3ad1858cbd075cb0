#pragma once

#include <array>
#include <cstdint>

// How a cell or a column looks, in the sheet's own terms; only the workbook writer knows how
// the file format spells them, and only the automation objects know the spreadsheet's numbers.
namespace Spreadsheet {

enum class Alignment : std::uint8_t
{
    General,
    Left,
    Center,
    Right,
    Fill,
    Justify,
    CenterAcross,
    Distributed,
};

enum class LineStyle : std::uint8_t
{
    None,
    Continuous,
    Dashed,
    Dotted,
    DashDot,
    DashDotDot,
    Double,
    SlantDashDot,
};

enum Edge
{
    Left,
    Right,
    Top,
    Bottom
};

struct CellStyle
{
    Alignment align = Alignment::General;
    std::array<LineStyle, 4> borders{LineStyle::None, LineStyle::None, LineStyle::None,
                                     LineStyle::None};
    bool operator==(const CellStyle&) const = default;
    bool IsPlain() const { return *this == CellStyle{}; }
};

// The width the sheet gives a column nobody sized, in characters.
constexpr double DefaultColumnWidth = 8.43;

struct Column
{
    double width = -1; // the sheet's default
    CellStyle style;
};

} // namespace Spreadsheet
