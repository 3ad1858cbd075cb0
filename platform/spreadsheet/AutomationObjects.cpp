/*
 * Builds the chain of automation objects a client walks. The application hands out Workbooks, the
 * active workbook and ranges; Workbooks.Add creates a workbook and makes it active; a workbook
 * gives its sheet, a sheet gives ranges, and a range gives borders. Every node holds the shared
 * AppState and calls App() before its work, so the running check comes first. Nodes bound to a
 * workbook also hold its shared_ptr, which keeps that workbook alive after Quit clears the
 * application's list. Unknown names fail through UnknownName, wrong argument counts through
 * ExpectArgs, and bad values through UserError.
 */
#include "platform/spreadsheet/AutomationObjects.h"

#include "platform/error/UserError.h"
#include "platform/spreadsheet/AutomationNumbers.h"
#include "platform/spreadsheet/CellText.h"

namespace Spreadsheet {

namespace {

// The longest text a cell can hold.
constexpr qsizetype MaxCellText = 32767;
// The widest column the spreadsheet allows, in characters.
constexpr double MaxColumnWidth = 255.0;

// Whether a line on `edge` of the whole `range` reaches the cell at `column`, `row` (row 0: a
// whole column).
bool OnOuterEdge(Edge edge, const SheetAddress::Range& range, int column, int row)
{
    // For whole columns the row is 0, so Top and Bottom hold for every cell. In a range over
    // columns 2 to 4, a Left line reaches only cells in column 2.
    switch (edge) {
    case Left:
        return column == range.firstColumn;
    case Right:
        return column == range.lastColumn;
    case Top:
        return row == 0 || row == range.firstRow;
    case Bottom:
        return row == 0 || row == range.lastRow;
    }
    // This is reached only for an Edge value outside the four named ones.
    return false;
}

// One border index of one range, copied when the node is made. It reads and sets only LineStyle,
// and the stored index decides between inner and outer when the line is set.
class BorderNode : public Node
{
public:
    BorderNode(std::shared_ptr<AppState> app, std::shared_ptr<Workbook> book,
               SheetAddress::Range range, int index)
        : Node(std::move(app)), m_book(std::move(book)), m_range(range), m_index(index)
    {
    }

    QVariant Read(const QString& name, const QVariantList& args) override
    {
        if (name != u"LineStyle")
            UnknownName(name);
        ExpectArgs(name, args, 0);
        // Called for its running check only; the returned state is not used.
        App();
        // Row 0 marks whole columns, and then the column's style is read instead of a cell's.
        // Either way only the range's first row and first column are read.
        const int r = m_range.wholeColumns ? 0 : m_range.firstRow;
        const CellStyle style = r ? m_book->sheet.EffectiveStyle(r, m_range.firstColumn)
                                  : m_book->sheet.ColumnStyle(m_range.firstColumn);
        // Indexes 1 and 7 both read the Left border of that single cell.
        return AutomationNumbers::FromLineStyle(style.borders[AutomationNumbers::ToEdge(m_index)]);
    }

    void Set(const QString& name, const QVariant& value, const QVariantList& args) override
    {
        if (name != u"LineStyle")
            UnknownName(name);
        ExpectArgs(name, args, 0);
        App();
        // The value is converted before Restyle, so an unknown style throws with the sheet
        // untouched.
        const LineStyle line = AutomationNumbers::ToLineStyle(IntArg(name, value));
        const Edge edge = AutomationNumbers::ToEdge(m_index);
        // Inner indexes (1 to 4) put the line on every cell the callback sees; outer ones (7 to
        // 10) put it only on cells along that side of the range.
        const bool outerOnly = AutomationNumbers::IsOuterEdge(m_index);
        const SheetAddress::Range range = m_range;
        m_book->sheet.Restyle(range, [&](CellStyle& style, int column, int row) {
            // The edge of the whole range: only its outer cells get the line.
            if (!outerOnly || OnOuterEdge(edge, range, column, row))
                style.borders[edge] = line;
        });
    }

private:
    std::shared_ptr<Workbook> m_book;
    SheetAddress::Range m_range;
    int m_index;
};

// A rectangle on one workbook's sheet. Reads come from its first cell or first column, writes
// cover all of it, and Borders hands out BorderNodes over the same rectangle.
class RangeNode : public Node
{
public:
    RangeNode(std::shared_ptr<AppState> app, std::shared_ptr<Workbook> book,
              SheetAddress::Range range)
        : Node(std::move(app)), m_book(std::move(book)), m_range(range)
    {
    }

    // Points this object at another range (only while nobody else holds it).
    void Reset(const std::shared_ptr<Workbook>& book, const SheetAddress::Range& range)
    {
        // The shared_ptr is assigned only when it differs, so reuse on the same workbook leaves
        // the reference counts as they are.
        if (m_book != book)
            m_book = book;
        m_range = range;
    }

    Object Get(const QString& name, const QVariantList& args) override
    {
        if (name != u"Borders")
            UnknownName(name);
        ExpectArgs(name, args, 1);
        App();
        const int index = IntArg(name, args[0]);
        if (!AutomationNumbers::IsBorderIndex(index))
            throw UserError(QStringLiteral("%1 is not a border index").arg(index));
        // Whole columns keep Left, Right and the inner Top and Bottom (3 and 4). Only the outer 8
        // and 9 are refused, since such a range has no first or last row.
        if (m_range.wholeColumns && (index == 8 || index == 9))
            throw UserError(QStringLiteral("Whole columns have no top or bottom edge"));
        // The range is copied into the BorderNode, so a later Reset of this node does not move
        // borders already handed out.
        return Object(std::make_shared<BorderNode>(AppPtr(), m_book, m_range, index));
    }

    QVariant Read(const QString& name, const QVariantList& args) override
    {
        ExpectArgs(name, args, 0);
        App();
        if (name == u"Value")
            return Value();
        if (name == u"ColumnWidth")
            return ColumnWidth();
        if (name == u"HorizontalAlignment")
            return AutomationNumbers::FromAlignment(Style().align);
        UnknownName(name);
    }

    void Set(const QString& name, const QVariant& value, const QVariantList& args) override
    {
        ExpectArgs(name, args, 0);
        App();
        // value.toString() turns any client type into text, so a number is stored as its text.
        if (name == u"Value")
            return SetValue(value.toString());
        if (name == u"ColumnWidth")
            return SetColumnWidth(value);
        if (name == u"HorizontalAlignment") {
            const Alignment align = AutomationNumbers::ToAlignment(IntArg(name, value));
            // The number is converted first, so an unknown alignment throws before any cell
            // changes.
            m_book->sheet.Restyle(m_range,
                                  [align](CellStyle& style, int, int) { style.align = align; });
            return;
        }
        UnknownName(name);
    }

private:
    QString Value() const
    {
        const Cell* cell = m_book->sheet.FindCell(m_range.firstRow, m_range.firstColumn);
        // A cell never created reads the same as one holding empty text.
        return cell ? cell->text : QString();
    }

    double ColumnWidth() const
    {
        const auto& columns = m_book->sheet.columns;
        const auto it = columns.find(m_range.firstColumn);
        // A column never sized, or still at the Column default of -1, reads as DefaultColumnWidth.
        return it == columns.end() || it->second.width < 0 ? DefaultColumnWidth : it->second.width;
    }

    CellStyle Style() const
    {
        const Sheet& sheet = m_book->sheet;
        return m_range.wholeColumns ? sheet.ColumnStyle(m_range.firstColumn)
                                    : sheet.EffectiveStyle(m_range.firstRow, m_range.firstColumn);
    }

    void SetValue(const QString& text)
    {
        // Both checks run before any cell is written, so a refused value leaves every cell as it
        // was. For example, 5000 control characters other than tab and LF are stored as 5000 × 7 =
        // 35000 units, which exceeds 32767 and is refused.
        if (m_range.wholeColumns)
            throw UserError(QStringLiteral("A value cannot fill whole columns"));
        // The limit counts the text as the file stores it: a character the file can only hold
        // as an escape counts seven times.
        if (const qsizetype stored = CellText::StoredLength(text); stored > MaxCellText)
            throw UserError(QStringLiteral("A cell holds at most %1 characters, not %2%3")
                                .arg(MaxCellText)
                                .arg(stored)
                                .arg(stored == text.size()
                                         ? QString()
                                         : QStringLiteral(" (control characters count 7 each)")));
        // Writing row by row lets Sheet::RowAt serve each inner loop from its remembered last row.
        // Every cell gets the same QString, which Qt shares rather than duplicates.
        for (int r = m_range.firstRow; r <= m_range.lastRow; ++r)
            for (int c = m_range.firstColumn; c <= m_range.lastColumn; ++c)
                m_book->sheet.CellAt(r, c).text = text;
    }

    void SetColumnWidth(const QVariant& value)
    {
        bool ok = false;
        const double width = value.toDouble(&ok);
        if (!ok || width < 0 || width > MaxColumnWidth)
            throw UserError(QStringLiteral("%1 is not a column width").arg(value.toString()));
        // ColumnAt stops the sheet's background writing once any rows have been handed over.
        for (int c = m_range.firstColumn; c <= m_range.lastColumn; ++c)
            m_book->sheet.ColumnAt(c).width = width;
    }

    std::shared_ptr<Workbook> m_book;
    SheetAddress::Range m_range;
};

// Range takes its arguments through RangeArg, and each call makes a new RangeNode; only the
// application reuses one.
class SheetNode : public Node
{
public:
    SheetNode(std::shared_ptr<AppState> app, std::shared_ptr<Workbook> book)
        : Node(std::move(app)), m_book(std::move(book))
    {
    }
    Object Get(const QString& name, const QVariantList& args) override
    {
        if (name != u"Range")
            UnknownName(name);
        App();
        return Object(std::make_shared<RangeNode>(AppPtr(), m_book, RangeArg(args)));
    }

private:
    std::shared_ptr<Workbook> m_book;
};

class WorkbookNode : public Node
{
public:
    WorkbookNode(std::shared_ptr<AppState> app, std::shared_ptr<Workbook> book)
        : Node(std::move(app)), m_book(std::move(book))
    {
    }
    // A workbook holds a single sheet, so every call gives a new SheetNode on the same Workbook.
    Object Get(const QString& name, const QVariantList& args) override
    {
        if (name != u"ActiveSheet")
            UnknownName(name);
        ExpectArgs(name, args, 0);
        App();
        return Object(std::make_shared<SheetNode>(AppPtr(), m_book));
    }

private:
    std::shared_ptr<Workbook> m_book;
};

class WorkbooksNode : public Node
{
public:
    using Node::Node;
    QVariant Call(const QString& name, const QVariantList& args) override
    {
        if (name != u"Add")
            UnknownName(name);
        ExpectArgs(name, args, 0);
        AppState& app = App();
        // The new sheet gets the application's folder, where Sheet::StartStreaming puts its
        // temporary part file.
        app.workbooks.push_back(std::make_shared<Workbook>());
        app.workbooks.back()->sheet.folder = app.folder;
        app.active = app.workbooks.back();
        // Call returns a QVariant, so the workbook object is wrapped, unlike the Objects that Get
        // returns.
        return QVariant::fromValue(Object(std::make_shared<WorkbookNode>(AppPtr(), app.active)));
    }
};

class ApplicationNode : public Node
{
public:
    using Node::Node;

    Object Get(const QString& name, const QVariantList& args) override
    {
        // App() runs before the name check here, so the running check precedes UnknownName for
        // every name.
        AppState& app = App();
        if (name == u"Range") {
            const SheetAddress::Range range = RangeArg(args);
            // Ranges asked of the application go to the active workbook and reuse the spare
            // RangeNode when no one else holds it.
            return SpareRange(ActiveBook(app), range);
        }
        if (name == u"Workbooks") {
            ExpectArgs(name, args, 0);
            return Object(std::make_shared<WorkbooksNode>(AppPtr()));
        }
        if (name == u"ActiveWorkbook") {
            ExpectArgs(name, args, 0);
            return Object(std::make_shared<WorkbookNode>(AppPtr(), ActiveBook(app)));
        }
        UnknownName(name);
    }

    void DropSpares() override { m_spareRange.reset(); }

    QVariant Read(const QString& name, const QVariantList& args) override
    {
        if (name != u"Visible")
            UnknownName(name);
        ExpectArgs(name, args, 0);
        return App().visible;
    }

    void Set(const QString& name, const QVariant& value, const QVariantList& args) override
    {
        if (name != u"Visible")
            UnknownName(name);
        ExpectArgs(name, args, 0);
        App().visible = value.toBool();
    }

    QVariant Call(const QString& name, const QVariantList& args) override
    {
        if (name != u"Quit")
            UnknownName(name);
        ExpectArgs(name, args, 0);
        AppState& app = App();
        // Closing without saving: every workbook is dropped.
        m_spareRange.reset();
        app.quit = true;
        app.workbooks.clear();
        app.active.reset();
        return {};
    }

private:
    // The reference points into AppState; both callers copy it into the node they make before
    // active can change.
    static const std::shared_ptr<Workbook>& ActiveBook(AppState& app)
    {
        if (!app.active)
            throw UserError(QStringLiteral("The spreadsheet has no open workbook"));
        return app.active;
    }

    // An export asks for one range per cell and lets it go at once: when nobody holds the
    // range handed out last, that object serves again instead of a new one.
    Object SpareRange(const std::shared_ptr<Workbook>& book, const SheetAddress::Range& range)
    {
        // A use_count of 1 means m_spareRange is the sole owner, so Reset can re-aim the node
        // unseen. With any other owner, a fresh node becomes the spare and the old one stays with
        // its holder.
        if (m_spareRange && m_spareRange.use_count() == 1)
            m_spareRange->Reset(book, range);
        else
            m_spareRange = std::make_shared<RangeNode>(AppPtr(), book, range);
        return Object(m_spareRange);
    }

    std::shared_ptr<RangeNode> m_spareRange;
};

} // namespace

// The entry to this file's nodes: every other node is reached from the application's getters and
// calls.
std::shared_ptr<Node> MakeApplicationNode(std::shared_ptr<AppState> app)
{
    return std::make_shared<ApplicationNode>(std::move(app));
}

} // namespace Spreadsheet
