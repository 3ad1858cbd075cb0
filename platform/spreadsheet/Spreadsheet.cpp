#include "platform/spreadsheet/Spreadsheet.h"

#include "platform/error/UserError.h"
#include "platform/spreadsheet/DeflateLevel.h"
#include "platform/spreadsheet/SheetAddress.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <climits>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory_resource>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Spreadsheet {

namespace {

// The longest text a cell can hold.
constexpr qsizetype MaxCellText = 32767;
// The widest column the spreadsheet allows, in characters.
constexpr double MaxColumnWidth = 255.0;
// zlib's level for the workbook's parts: the large sheet packs at over twice the speed of the
// default level 6, for a file about a tenth larger.
constexpr int WorkbookDeflateLevel = 3;

enum Edge
{
    Left,
    Right,
    Top,
    Bottom
};

struct CellStyle
{
    int align = LXW_ALIGN_NONE; // general
    std::array<int, 4> borders{LXW_BORDER_NONE, LXW_BORDER_NONE, LXW_BORDER_NONE, LXW_BORDER_NONE};
    bool operator==(const CellStyle&) const = default;
    bool IsPlain() const { return *this == CellStyle{}; }
};

struct Column
{
    double width = -1; // the sheet's default
    CellStyle style;
};

struct Cell
{
    int column = 0;
    int style = 0; // 0: the column's style; else an index into Sheet::styles
    // Kept as the program handed it over (shared, not copied); converted when written.
    QString text;
};

struct Row
{
    explicit Row(std::pmr::memory_resource* memory) : cells(memory) {}
    std::pmr::vector<Cell> cells; // ordered by column
};

// Writes cells into a new libxlsxwriter workbook at `path`, row after row (the library streams
// the rows to a temporary file instead of holding them), and packs it on Close. All calls
// happen on one thread.
class WorkbookWriter
{
public:
    explicit WorkbookWriter(const QString& path)
        : m_tmpDir(QFile::encodeName(QDir::tempPath())),
          m_encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless)
    {
        const QByteArray name = QFile::encodeName(path);
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        options.tmpdir = const_cast<char*>(m_tmpDir.constData());
        m_workbook = workbook_new_opt(name.constData(), &options);
        if (m_workbook)
            m_worksheet = workbook_add_worksheet(m_workbook, "Foglio1");
        if (!m_worksheet)
            Keep(LXW_ERROR_MEMORY_MALLOC_FAILED);
    }
    ~WorkbookWriter()
    {
        if (m_workbook)
            lxw_workbook_free(m_workbook);
    }
    WorkbookWriter(const WorkbookWriter&) = delete;
    WorkbookWriter& operator=(const WorkbookWriter&) = delete;

    void SetColumns(const std::map<int, Column>& columns)
    {
        if (!m_worksheet)
            return;
        for (const auto& [c, column] : columns)
            Keep(worksheet_set_column(m_worksheet, lxw_col_t(c), lxw_col_t(c),
                                      column.width < 0 ? LXW_DEF_COL_WIDTH : column.width,
                                      FormatOf(column.style)));
    }

    // Rows in ascending order, the cells of a row by ascending column.
    void Write(int row, int column, const CellStyle& style, const QString& text)
    {
        if (!m_worksheet)
            return;
        lxw_format* format = FormatOf(style);
        if (text.isEmpty()) {
            Keep(worksheet_write_blank(m_worksheet, lxw_row_t(row - 1), lxw_col_t(column), format));
            return;
        }
        const size_t room = size_t(text.size()) * 3 + 1;
        if (m_utf8.size() < room)
            m_utf8.resize(room);
        *m_encoder.appendToBuffer(m_utf8.data(), text) = '\0';
        Keep(worksheet_write_string(m_worksheet, lxw_row_t(row - 1), lxw_col_t(column),
                                    m_utf8.data(), format));
    }

    // Packs and writes the file; the first error met on the way, if any.
    lxw_error Close()
    {
        if (m_workbook) {
            // The parts are packed when the workbook closes.
            const DeflateLevelScope packing(WorkbookDeflateLevel);
            Keep(workbook_close(m_workbook));
            m_workbook = nullptr;
        }
        return m_failure;
    }

private:
    void Keep(lxw_error e)
    {
        if (m_failure == LXW_NO_ERROR)
            m_failure = e;
    }

    lxw_format* FormatOf(const CellStyle& style)
    {
        if (style.IsPlain() || !m_workbook)
            return nullptr;
        // One format per distinct style: the library remembers the index of a format only when
        // no equal one came before it, and would otherwise look it up again for every cell.
        for (const auto& [known, format] : m_formats)
            if (known == style)
                return format;
        lxw_format* format = workbook_add_format(m_workbook);
        m_formats.emplace_back(style, format);
        format_set_align(format, uint8_t(style.align));
        format_set_left(format, uint8_t(style.borders[Left]));
        format_set_right(format, uint8_t(style.borders[Right]));
        format_set_top(format, uint8_t(style.borders[Top]));
        format_set_bottom(format, uint8_t(style.borders[Bottom]));
        return format;
    }

    QByteArray m_tmpDir;
    lxw_workbook* m_workbook = nullptr;
    lxw_worksheet* m_worksheet = nullptr;
    lxw_error m_failure = LXW_NO_ERROR;
    std::vector<std::pair<CellStyle, lxw_format*>> m_formats;
    QStringEncoder m_encoder;
    std::string m_utf8; // one buffer for every cell's text
};

// A cell handed to the background writer: its text is shared, not copied.
struct PendingCell
{
    int row;
    int column;
    CellStyle style;
    QString text;
};

// Writes the finished rows of a large sheet on a thread of its own while the program goes on
// filling the next ones, so that the workbook is nearly written when the program lets go of
// it. The sheet keeps every cell all the same: whenever the program comes back to rows already
// handed over, the writer is dropped and the workbook is written from the sheet as usual.
class BackgroundWriter
{
public:
    BackgroundWriter(QString path, std::map<int, Column> columns)
        : m_path(std::move(path)), m_columns(std::move(columns)), m_thread([this] { Run(); })
    {
    }
    ~BackgroundWriter()
    {
        if (m_thread.joinable()) {
            {
                const std::lock_guard lock(m_mutex);
                m_abandon = true;
            }
            m_wake.notify_one();
            m_thread.join();
        }
        if (!m_done)
            QFile::remove(m_path);
    }
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    const QString& Path() const { return m_path; }

    void Push(std::vector<PendingCell>&& cells)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(cells));
        }
        m_wake.notify_one();
    }

    // Waits for every cell pushed and the packing; true when the workbook is complete.
    bool Finish()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_finishing = true;
        }
        m_wake.notify_one();
        m_thread.join();
        return m_done;
    }

private:
    void Run()
    {
        WorkbookWriter writer(m_path);
        writer.SetColumns(m_columns);
        for (;;) {
            std::vector<PendingCell> cells;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_abandon || m_finishing || !m_queue.empty(); });
                if (m_abandon)
                    return;
                if (m_queue.empty()) {
                    lock.unlock();
                    m_done = writer.Close() == LXW_NO_ERROR;
                    return;
                }
                cells = std::move(m_queue.front());
                m_queue.pop_front();
            }
            for (const PendingCell& cell : cells)
                writer.Write(cell.row, cell.column, cell.style, cell.text);
        }
    }

    QString m_path;
    std::map<int, Column> m_columns;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::vector<PendingCell>> m_queue;
    bool m_finishing = false;
    bool m_abandon = false;
    bool m_done = false; // written by the thread, read after joining it
    std::thread m_thread;
};

// Rows the sheet gathers before handing them to the background writer, and how many of the
// newest rows it holds back, which a program may still be filling.
constexpr int StreamBatchRows = 512;
constexpr int StreamLagRows = 2;

struct Sheet
{
    // Rows and their cells stay until the workbook is written or dropped, all at once: they
    // are carved from large blocks instead of one allocation each.
    std::pmr::monotonic_buffer_resource memory;
    std::map<int, Column> columns;
    std::pmr::map<int, Row> rows{&memory};
    std::vector<CellStyle> styles{CellStyle{}}; // index 0 is never used by a cell
    std::pmr::map<int, Row>::iterator lastRow = rows.end();
    // The most cells a row has been given: new rows make room for as many at once, so that an
    // export filling row after row does not grow each row cell by cell.
    size_t rowWidth = 0;

    // Handing finished rows to a background writer (see BackgroundWriter): the folder its file
    // goes to, the last row handed over, the highest row so far, and whether the program came
    // back to rows or columns already handed over.
    QString folder;
    int handedOver = 0;
    int highestRow = 0;
    bool streamBroken = false;
    std::unique_ptr<BackgroundWriter> streamer;

    ~Sheet()
    {
        // The writer goes first: its thread reads nothing of the sheet, but holds shared texts.
        streamer.reset();
    }

    // A column to change: once rows went to the writer, their cells would keep the old style.
    Column& ColumnAt(int column)
    {
        if (handedOver > 0)
            streamBroken = true;
        return columns[column];
    }

    // Hands rows handedOver + 1 .. upTo to the background writer, starting it the first time.
    void HandOver(int upTo)
    {
        if (streamBroken || upTo <= handedOver)
            return;
        if (!streamer) {
            QTemporaryFile part(folder + QStringLiteral("/.workbook-XXXXXX.part"));
            part.setAutoRemove(false);
            if (folder.isEmpty() || !part.open()) {
                streamBroken = true;
                return;
            }
            streamer = std::make_unique<BackgroundWriter>(part.fileName(), columns);
        }
        std::vector<PendingCell> cells;
        cells.reserve(size_t(std::max(0, std::min(upTo, highestRow) - handedOver)) * rowWidth);
        for (auto it = rows.upper_bound(handedOver); it != rows.end() && it->first <= upTo; ++it)
            for (const Cell& cell : it->second.cells)
                cells.push_back(PendingCell{
                    it->first, cell.column,
                    cell.style ? styles[size_t(cell.style)] : ColumnStyle(cell.column), cell.text});
        handedOver = upTo;
        streamer->Push(std::move(cells));
    }

    int Intern(const CellStyle& style)
    {
        const auto it = std::find(styles.begin() + 1, styles.end(), style);
        if (it != styles.end())
            return int(it - styles.begin());
        styles.push_back(style);
        return int(styles.size() - 1);
    }

    Row& RowAt(int row)
    {
        // Exports write row after row; remember the last one so they need no search.
        if (row <= handedOver)
            streamBroken = true;
        if (lastRow != rows.end() && lastRow->first == row)
            return lastRow->second;
        const auto [it, added] = rows.try_emplace(row, &memory);
        if (added) {
            it->second.cells.reserve(rowWidth);
            if (row > highestRow) {
                highestRow = row;
                // Rows well behind the newest one are taken as finished.
                if (!streamBroken && row - StreamLagRows - handedOver >= StreamBatchRows)
                    HandOver(row - StreamLagRows);
            }
        }
        lastRow = it;
        return it->second;
    }

    Cell& CellAt(int row, int column)
    {
        auto& cells = RowAt(row).cells;
        if (cells.empty() || cells.back().column < column) {
            cells.push_back(Cell{column, 0, {}});
            rowWidth = std::max(rowWidth, cells.size());
            return cells.back();
        }
        auto it = std::lower_bound(cells.begin(), cells.end(), column,
                                   [](const Cell& c, int col) { return c.column < col; });
        if (it == cells.end() || it->column != column) {
            it = cells.insert(it, Cell{column, 0, {}});
            rowWidth = std::max(rowWidth, cells.size());
        }
        return *it;
    }

    const Cell* FindCell(int row, int column) const
    {
        const auto r = rows.find(row);
        if (r == rows.end())
            return nullptr;
        const auto& cells = r->second.cells;
        const auto it = std::lower_bound(cells.begin(), cells.end(), column,
                                         [](const Cell& c, int col) { return c.column < col; });
        return it != cells.end() && it->column == column ? &*it : nullptr;
    }

    CellStyle ColumnStyle(int column) const
    {
        const auto it = columns.find(column);
        return it == columns.end() ? CellStyle{} : it->second.style;
    }

    CellStyle EffectiveStyle(int row, int column) const
    {
        const Cell* cell = FindCell(row, column);
        return cell && cell->style ? styles[cell->style] : ColumnStyle(column);
    }

    // Changes the style of the cells of `range` with `change`; on whole columns it changes the
    // columns' style, which their cells without a style of their own follow, and the cells that
    // have one.
    template <typename Change> void Restyle(const SheetAddress::Range& range, Change change)
    {
        if (range.wholeColumns) {
            for (int c = range.firstColumn; c <= range.lastColumn; ++c)
                change(ColumnAt(c).style, c, 0);
            for (auto& [rowNumber, row] : rows)
                for (auto& cell : row.cells)
                    if (cell.style && cell.column >= range.firstColumn &&
                        cell.column <= range.lastColumn) {
                        CellStyle style = styles[cell.style];
                        change(style, cell.column, rowNumber);
                        cell.style = Intern(style);
                    }
            return;
        }
        for (int r = range.firstRow; r <= range.lastRow; ++r)
            for (int c = range.firstColumn; c <= range.lastColumn; ++c) {
                Cell& cell = CellAt(r, c);
                CellStyle style = cell.style ? styles[cell.style] : ColumnStyle(c);
                change(style, c, r);
                cell.style = Intern(style);
            }
        lastRow = rows.end();
    }
};

struct Workbook
{
    Sheet sheet;
};

struct AppState
{
    QString folder;
    DocumentOpener opener;
    bool visible = false;
    bool quit = false;
    bool released = false;
    std::vector<std::shared_ptr<Workbook>> workbooks;
    std::shared_ptr<Workbook> active;

    void CheckRunning() const
    {
        if (quit || released)
            throw UserError(QStringLiteral("The spreadsheet application has been closed"));
    }
};

[[noreturn]] void UnknownName(const QString& name)
{
    throw UserError(QStringLiteral("The spreadsheet does not know the name \"%1\"").arg(name));
}

void ExpectArgs(const QString& name, const QVariantList& args, qsizetype count)
{
    if (args.size() != count)
        throw UserError(QStringLiteral("\"%1\" takes %2 argument(s), not %3")
                            .arg(name)
                            .arg(count)
                            .arg(args.size()));
}

int IntArg(const QString& name, const QVariant& value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || number != double(int(number)))
        throw UserError(
            QStringLiteral("\"%1\" needs a whole number, not \"%2\"").arg(name, value.toString()));
    return int(number);
}

int AlignmentFromSheet(int value)
{
    switch (value) {
    case 1:
        return LXW_ALIGN_NONE;
    case 2:
    case -4131:
        return LXW_ALIGN_LEFT;
    case 3:
    case -4108:
        return LXW_ALIGN_CENTER;
    case 4:
    case -4152:
        return LXW_ALIGN_RIGHT;
    case 5:
        return LXW_ALIGN_FILL;
    case 6:
    case -4130:
        return LXW_ALIGN_JUSTIFY;
    case 7:
        return LXW_ALIGN_CENTER_ACROSS;
    case -4117:
        return LXW_ALIGN_DISTRIBUTED;
    default:
        throw UserError(QStringLiteral("%1 is not a horizontal alignment").arg(value));
    }
}

int AlignmentToSheet(int align)
{
    switch (align) {
    case LXW_ALIGN_LEFT:
        return -4131;
    case LXW_ALIGN_CENTER:
        return -4108;
    case LXW_ALIGN_RIGHT:
        return -4152;
    case LXW_ALIGN_FILL:
        return 5;
    case LXW_ALIGN_JUSTIFY:
        return -4130;
    case LXW_ALIGN_CENTER_ACROSS:
        return 7;
    case LXW_ALIGN_DISTRIBUTED:
        return -4117;
    default:
        return 1;
    }
}

int LineStyleFromSheet(int value)
{
    switch (value) {
    case 1:
        return LXW_BORDER_THIN;
    case -4115:
        return LXW_BORDER_DASHED;
    case -4118:
        return LXW_BORDER_DOTTED;
    case 4:
        return LXW_BORDER_DASH_DOT;
    case 5:
        return LXW_BORDER_DASH_DOT_DOT;
    case -4119:
        return LXW_BORDER_DOUBLE;
    case 13:
        return LXW_BORDER_SLANT_DASH_DOT;
    case -4142:
        return LXW_BORDER_NONE;
    default:
        throw UserError(QStringLiteral("%1 is not a line style").arg(value));
    }
}

int LineStyleToSheet(int border)
{
    switch (border) {
    case LXW_BORDER_NONE:
        return -4142;
    case LXW_BORDER_DASHED:
        return -4115;
    case LXW_BORDER_DOTTED:
        return -4118;
    case LXW_BORDER_DASH_DOT:
        return 4;
    case LXW_BORDER_DASH_DOT_DOT:
        return 5;
    case LXW_BORDER_DOUBLE:
        return -4119;
    case LXW_BORDER_SLANT_DASH_DOT:
        return 13;
    default:
        return 1;
    }
}

SheetAddress::Range RangeArg(const QVariantList& args)
{
    ExpectArgs(QStringLiteral("Range"), args, 1);
    SheetAddress::Range range;
    if (!SheetAddress::ParseRange(args[0].toString(), range))
        throw UserError(
            QStringLiteral("\"%1\" is not a spreadsheet address").arg(args[0].toString()));
    return range;
}

} // namespace

// One object the program holds: every property and method reaches the application's state.
class Node
{
public:
    explicit Node(std::shared_ptr<AppState> app) : m_app(std::move(app)) {}
    virtual ~Node() = default;
    virtual Object Get(const QString& name, const QVariantList&) { UnknownName(name); }
    virtual QVariant Read(const QString& name, const QVariantList&) { UnknownName(name); }
    virtual void Set(const QString& name, const QVariant&, const QVariantList&)
    {
        UnknownName(name);
    }
    virtual QVariant Call(const QString& name, const QVariantList&) { UnknownName(name); }
    // Lets go of objects kept for reuse, so that the workbooks they reach can be freed.
    virtual void DropSpares() {}
    AppState& App() const
    {
        m_app->CheckRunning();
        return *m_app;
    }
    const std::shared_ptr<AppState>& AppPtr() const { return m_app; }

private:
    std::shared_ptr<AppState> m_app;
};

namespace {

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
        App();
        const int r = m_range.wholeColumns ? 0 : m_range.firstRow;
        const CellStyle style = r ? m_book->sheet.EffectiveStyle(r, m_range.firstColumn)
                                  : m_book->sheet.ColumnStyle(m_range.firstColumn);
        return LineStyleToSheet(style.borders[EdgeOf(m_index)]);
    }

    void Set(const QString& name, const QVariant& value, const QVariantList& args) override
    {
        if (name != u"LineStyle")
            UnknownName(name);
        ExpectArgs(name, args, 0);
        App();
        const int border = LineStyleFromSheet(IntArg(name, value));
        const Edge edge = EdgeOf(m_index);
        const bool outerOnly = m_index >= 7;
        const SheetAddress::Range range = m_range;
        m_book->sheet.Restyle(range, [&](CellStyle& style, int column, int row) {
            if (outerOnly) {
                // The edge of the whole range: only its outer cells get the line.
                if ((edge == Left && column != range.firstColumn) ||
                    (edge == Right && column != range.lastColumn) ||
                    (edge == Top && row != 0 && row != range.firstRow) ||
                    (edge == Bottom && row != 0 && row != range.lastRow))
                    return;
            }
            style.borders[edge] = border;
        });
    }

private:
    static Edge EdgeOf(int index)
    {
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

    std::shared_ptr<Workbook> m_book;
    SheetAddress::Range m_range;
    int m_index;
};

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
        if (!((index >= 1 && index <= 4) || (index >= 7 && index <= 10)))
            throw UserError(QStringLiteral("%1 is not a border index").arg(index));
        if (m_range.wholeColumns && (index == 8 || index == 9))
            throw UserError(QStringLiteral("Whole columns have no top or bottom edge"));
        return Object(std::make_shared<BorderNode>(AppPtr(), m_book, m_range, index));
    }

    QVariant Read(const QString& name, const QVariantList& args) override
    {
        ExpectArgs(name, args, 0);
        App();
        Sheet& sheet = m_book->sheet;
        if (name == u"Value") {
            const Cell* cell = sheet.FindCell(m_range.firstRow, m_range.firstColumn);
            return cell ? cell->text : QString();
        }
        if (name == u"ColumnWidth") {
            const auto it = sheet.columns.find(m_range.firstColumn);
            return it == sheet.columns.end() || it->second.width < 0 ? LXW_DEF_COL_WIDTH
                                                                     : it->second.width;
        }
        if (name == u"HorizontalAlignment") {
            const CellStyle style =
                m_range.wholeColumns ? sheet.ColumnStyle(m_range.firstColumn)
                                     : sheet.EffectiveStyle(m_range.firstRow, m_range.firstColumn);
            return AlignmentToSheet(style.align);
        }
        UnknownName(name);
    }

    void Set(const QString& name, const QVariant& value, const QVariantList& args) override
    {
        ExpectArgs(name, args, 0);
        App();
        Sheet& sheet = m_book->sheet;
        if (name == u"Value") {
            if (m_range.wholeColumns)
                throw UserError(QStringLiteral("A value cannot fill whole columns"));
            const QString text = value.toString();
            if (text.size() > MaxCellText)
                throw UserError(QStringLiteral("A cell holds at most %1 characters, not %2")
                                    .arg(MaxCellText)
                                    .arg(text.size()));
            for (int r = m_range.firstRow; r <= m_range.lastRow; ++r)
                for (int c = m_range.firstColumn; c <= m_range.lastColumn; ++c)
                    sheet.CellAt(r, c).text = text;
            return;
        }
        if (name == u"ColumnWidth") {
            bool ok = false;
            const double width = value.toDouble(&ok);
            if (!ok || width < 0 || width > MaxColumnWidth)
                throw UserError(QStringLiteral("%1 is not a column width").arg(value.toString()));
            for (int c = m_range.firstColumn; c <= m_range.lastColumn; ++c)
                sheet.ColumnAt(c).width = width;
            return;
        }
        if (name == u"HorizontalAlignment") {
            const int align = AlignmentFromSheet(IntArg(name, value));
            sheet.Restyle(m_range, [align](CellStyle& style, int, int) { style.align = align; });
            return;
        }
        UnknownName(name);
    }

private:
    std::shared_ptr<Workbook> m_book;
    SheetAddress::Range m_range;
};

Object RangeOf(const std::shared_ptr<AppState>& app, const std::shared_ptr<Workbook>& book,
               const QVariantList& args)
{
    return Object(std::make_shared<RangeNode>(app, book, RangeArg(args)));
}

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
        return RangeOf(AppPtr(), m_book, args);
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
        app.workbooks.push_back(std::make_shared<Workbook>());
        app.workbooks.back()->sheet.folder = app.folder;
        app.active = app.workbooks.back();
        return QVariant::fromValue(Object(std::make_shared<WorkbookNode>(AppPtr(), app.active)));
    }
};

class ApplicationNode : public Node
{
public:
    using Node::Node;

    Object Get(const QString& name, const QVariantList& args) override
    {
        AppState& app = App();
        if (name == u"Range") {
            const SheetAddress::Range range = RangeArg(args);
            const std::shared_ptr<Workbook>& book = ActiveBook(app);
            // An export asks for one range per cell and lets it go at once: when nobody holds
            // the range handed out last, that object serves again instead of a new one.
            if (m_spareRange && m_spareRange.use_count() == 1)
                m_spareRange->Reset(book, range);
            else
                m_spareRange = std::make_shared<RangeNode>(AppPtr(), book, range);
            return Object(m_spareRange);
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
    static const std::shared_ptr<Workbook>& ActiveBook(AppState& app)
    {
        if (!app.active)
            throw UserError(QStringLiteral("The spreadsheet has no open workbook"));
        return app.active;
    }

    std::shared_ptr<RangeNode> m_spareRange;
};

bool CanCreateFileIn(const QString& folder)
{
    QTemporaryFile probe(folder + QStringLiteral("/.workbook-XXXXXX"));
    return probe.open();
}

[[noreturn]] void CannotWrite(const QString& path, lxw_error failure)
{
    throw UserError(QStringLiteral("Cannot write the workbook %1: %2")
                        .arg(path, QString::fromUtf8(lxw_strerror(failure))));
}

// Writes one workbook to `path` through a temporary file beside it, so that a failure leaves
// no partial workbook where the user looks for it.
void WriteWorkbook(Workbook& book, const QString& path)
{
    Sheet& sheet = book.sheet;
    // A background writer that saw every row has the workbook ready.
    if (sheet.streamer && !sheet.streamBroken) {
        sheet.HandOver(INT_MAX);
        if (!sheet.streamBroken && sheet.streamer->Finish()) {
            if (QFile::rename(sheet.streamer->Path(), path))
                return;
            sheet.streamer.reset();
            CannotWrite(path, LXW_ERROR_CREATING_TMPFILE);
        }
    }
    sheet.streamer.reset();

    const QString partPath =
        QFileInfo(path).dir().filePath(QStringLiteral(".%1.part").arg(QFileInfo(path).fileName()));
    lxw_error failure = LXW_NO_ERROR;
    {
        WorkbookWriter writer(partPath);
        writer.SetColumns(sheet.columns);
        for (const auto& [r, row] : sheet.rows)
            for (const Cell& cell : row.cells)
                writer.Write(r, cell.column,
                             cell.style ? sheet.styles[size_t(cell.style)]
                                        : sheet.ColumnStyle(cell.column),
                             cell.text);
        failure = writer.Close();
    }
    if (failure == LXW_NO_ERROR && !QFile::rename(partPath, path))
        failure = LXW_ERROR_CREATING_TMPFILE;
    if (failure != LXW_NO_ERROR) {
        QFile::remove(partPath);
        CannotWrite(path, failure);
    }
}

} // namespace

Object Object::Get(const QString& name, const QVariantList& args) const
{
    if (!m_node)
        throw UserError(QStringLiteral("No spreadsheet object to read \"%1\" from").arg(name));
    return m_node->Get(name, args);
}

QVariant Object::Read(const QString& name, const QVariantList& args) const
{
    if (!m_node)
        throw UserError(QStringLiteral("No spreadsheet object to read \"%1\" from").arg(name));
    return m_node->Read(name, args);
}

void Object::Set(const QString& name, const QVariant& value, const QVariantList& args) const
{
    if (!m_node)
        throw UserError(QStringLiteral("No spreadsheet object to set \"%1\" on").arg(name));
    m_node->Set(name, value, args);
}

QVariant Object::Call(const QString& name, const QVariantList& args) const
{
    if (!m_node)
        throw UserError(QStringLiteral("No spreadsheet object to call \"%1\" on").arg(name));
    return m_node->Call(name, args);
}

QString WorkbookFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    // tempPath() is empty when the folder TMPDIR names does not exist; name that folder then,
    // so that the failure says which one is missing.
    const QString temp = QDir::tempPath();
    return temp.isEmpty() ? qEnvironmentVariable("TMPDIR", QStringLiteral("/tmp")) : temp;
}

Object CreateApplication(DocumentOpener opener, const QString& folder)
{
    auto app = std::make_shared<AppState>();
    app->folder = folder.isEmpty() ? WorkbookFolder() : folder;
    app->opener = std::move(opener);
    if (app->folder.isEmpty() || !CanCreateFileIn(app->folder))
        throw UserError(
            QStringLiteral("Cannot create a workbook in the folder %1").arg(app->folder));
    return Object(std::make_shared<ApplicationNode>(std::move(app)));
}

QStringList Release(const Object& application)
{
    QStringList written;
    if (!application.m_node)
        return written;
    AppState& app = *application.m_node->AppPtr();
    if (app.quit || app.released)
        return written;
    app.released = true;
    application.m_node->DropSpares();
    // Workbooks leave memory as soon as they are on disk.
    std::vector<std::shared_ptr<Workbook>> books = std::move(app.workbooks);
    app.workbooks.clear();
    app.active.reset();
    for (auto& book : books) {
        const QString path = DatedWorkbookName(app.folder);
        WriteWorkbook(*book, path);
        book.reset();
        written.append(path);
    }
    if (app.visible)
        for (const QString& path : written)
            if (!app.opener || !app.opener(path))
                throw UserError(
                    QStringLiteral("The workbook %1 has been saved, but no program could open it")
                        .arg(path));
    return written;
}

QString DatedWorkbookName(const QString& folder)
{
    const QString stem = QStringLiteral("Documento ") + QDateTime::currentDateTime().toString(
                                                            QStringLiteral("yyyy-MM-dd hh-mm-ss"));
    const QDir dir(folder);
    QString name = stem + QStringLiteral(".xlsx");
    for (int n = 2; dir.exists(name); ++n)
        name = QStringLiteral("%1 (%2).xlsx").arg(stem).arg(n);
    return dir.filePath(name);
}

} // namespace Spreadsheet
