#include "platform/spreadsheet/WorkbookWriter.h"

#include "platform/spreadsheet/CellText.h"
#include "platform/spreadsheet/DeflateLevel.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <xlsxwriter.h>

namespace Spreadsheet {

namespace {

static_assert(DefaultColumnWidth == LXW_DEF_COL_WIDTH);

// zlib's level for the workbook's parts: the large sheet packs at over twice the speed of the
// default level 6, for a file about a tenth larger.
constexpr int WorkbookDeflateLevel = 3;

uint8_t AlignmentFormat(Alignment align)
{
    switch (align) {
    case Alignment::General:
        return LXW_ALIGN_NONE;
    case Alignment::Left:
        return LXW_ALIGN_LEFT;
    case Alignment::Center:
        return LXW_ALIGN_CENTER;
    case Alignment::Right:
        return LXW_ALIGN_RIGHT;
    case Alignment::Fill:
        return LXW_ALIGN_FILL;
    case Alignment::Justify:
        return LXW_ALIGN_JUSTIFY;
    case Alignment::CenterAcross:
        return LXW_ALIGN_CENTER_ACROSS;
    case Alignment::Distributed:
        return LXW_ALIGN_DISTRIBUTED;
    }
    return LXW_ALIGN_NONE;
}

uint8_t BorderFormat(LineStyle line)
{
    switch (line) {
    case LineStyle::None:
        return LXW_BORDER_NONE;
    case LineStyle::Continuous:
        return LXW_BORDER_THIN;
    case LineStyle::Dashed:
        return LXW_BORDER_DASHED;
    case LineStyle::Dotted:
        return LXW_BORDER_DOTTED;
    case LineStyle::DashDot:
        return LXW_BORDER_DASH_DOT;
    case LineStyle::DashDotDot:
        return LXW_BORDER_DASH_DOT_DOT;
    case LineStyle::Double:
        return LXW_BORDER_DOUBLE;
    case LineStyle::SlantDashDot:
        return LXW_BORDER_SLANT_DASH_DOT;
    }
    return LXW_BORDER_NONE;
}

// The library's errors that stand for a file operation the system refused.
bool IsSystemFailure(int error)
{
    return error >= LXW_ERROR_CREATING_XLSX_FILE && error <= LXW_ERROR_ZIP_CLOSE;
}

} // namespace

WorkbookWriter::WorkbookWriter(const QString& path)
    : m_tmpDir(QFile::encodeName(QDir::tempPath())),
      m_encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless)
{
    const QByteArray name = QFile::encodeName(path);
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char*>(m_tmpDir.constData());
    errno = 0;
    m_workbook = workbook_new_opt(name.constData(), &options);
    if (m_workbook)
        m_worksheet = workbook_add_worksheet(m_workbook, "Foglio1");
    // The sheet's rows go to a temporary file from the start: without one the library has
    // nothing to say but that it failed, and errno says why.
    if (!m_worksheet)
        Keep(errno != 0 ? LXW_ERROR_CREATING_TMPFILE : LXW_ERROR_MEMORY_MALLOC_FAILED);
}

WorkbookWriter::~WorkbookWriter()
{
    if (m_workbook)
        lxw_workbook_free(m_workbook);
}

void WorkbookWriter::SetColumns(const std::map<int, Column>& columns)
{
    if (!m_worksheet)
        return;
    for (const auto& [c, column] : columns)
        Keep(worksheet_set_column(m_worksheet, lxw_col_t(c), lxw_col_t(c),
                                  column.width < 0 ? LXW_DEF_COL_WIDTH : column.width,
                                  FormatOf(column.style)));
}

void WorkbookWriter::Write(int row, int column, const CellStyle& style, const QString& text)
{
    if (!m_worksheet)
        return;
    lxw_format* format = FormatOf(style);
    if (text.isEmpty()) {
        Keep(worksheet_write_blank(m_worksheet, lxw_row_t(row - 1), lxw_col_t(column), format));
        return;
    }
    // Every caller's text goes through here, so no cell can hold what the XML cannot.
    const QString stored = CellText::Escaped(text);
    const size_t room = size_t(stored.size()) * 3 + 1;
    if (m_utf8.size() < room)
        m_utf8.resize(room);
    *m_encoder.appendToBuffer(m_utf8.data(), stored) = '\0';
    Keep(worksheet_write_string(m_worksheet, lxw_row_t(row - 1), lxw_col_t(column), m_utf8.data(),
                                format));
}

bool WorkbookWriter::Close()
{
    if (m_workbook) {
        // The parts are packed when the workbook closes.
        const DeflateLevelScope packing(WorkbookDeflateLevel);
        errno = 0;
        Keep(workbook_close(m_workbook));
        m_workbook = nullptr;
    }
    return m_failure == LXW_NO_ERROR;
}

QString WorkbookWriter::Failure() const
{
    // The system's reason tells the user what to do (a folder that went, a full disk); the
    // library's text only guesses ("usually a permissions error").
    if (m_systemError != 0)
        return qt_error_string(m_systemError);
    return QString::fromUtf8(lxw_strerror(lxw_error(m_failure)));
}

void WorkbookWriter::Keep(int error)
{
    // errno still holds what the failed call met.
    const int system = errno;
    if (m_failure != LXW_NO_ERROR || error == LXW_NO_ERROR)
        return;
    m_failure = error;
    if (IsSystemFailure(error))
        m_systemError = system;
}

lxw_format* WorkbookWriter::FormatOf(const CellStyle& style)
{
    if (style.IsPlain() || !m_workbook)
        return nullptr;
    // One format per distinct style: the library remembers the index of a format only when no
    // equal one came before it, and would otherwise look it up again for every cell.
    for (const auto& [known, format] : m_formats)
        if (known == style)
            return format;
    lxw_format* format = workbook_add_format(m_workbook);
    m_formats.emplace_back(style, format);
    format_set_align(format, AlignmentFormat(style.align));
    format_set_left(format, BorderFormat(style.borders[Left]));
    format_set_right(format, BorderFormat(style.borders[Right]));
    format_set_top(format, BorderFormat(style.borders[Top]));
    format_set_bottom(format, BorderFormat(style.borders[Bottom]));
    return format;
}

} // namespace Spreadsheet
