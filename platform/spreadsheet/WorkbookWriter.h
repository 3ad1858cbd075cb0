#pragma once

#include "platform/spreadsheet/CellStyle.h"

#include <QByteArray>
#include <QString>
#include <QStringEncoder>

#include <map>
#include <string>
#include <utility>
#include <vector>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace Spreadsheet {

// Writes cells into a new libxlsxwriter workbook at `path`, row after row (the library streams
// the rows to a temporary file instead of holding them), and packs it on Close. All calls
// happen on one thread. This is the one place that speaks the library's language: the sheet's
// styles become its formats here.
class WorkbookWriter
{
public:
    explicit WorkbookWriter(const QString& path);
    ~WorkbookWriter();
    WorkbookWriter(const WorkbookWriter&) = delete;
    WorkbookWriter& operator=(const WorkbookWriter&) = delete;

    void SetColumns(const std::map<int, Column>& columns);
    // Rows in ascending order, the cells of a row by ascending column.
    void Write(int row, int column, const CellStyle& style, const QString& text);
    // Packs and writes the file; false when it failed, and Failure() says why (the first error
    // met on the way): the system's reason where the system refused ("No space left on
    // device"), else the library's.
    bool Close();
    QString Failure() const;

private:
    void Keep(int error);
    lxw_format* FormatOf(const CellStyle& style);

    QByteArray m_tmpDir;
    lxw_workbook* m_workbook = nullptr;
    lxw_worksheet* m_worksheet = nullptr;
    int m_failure = 0;     // an lxw_error; 0 is none
    int m_systemError = 0; // errno behind m_failure, when the system refused something
    std::vector<std::pair<CellStyle, lxw_format*>> m_formats;
    QStringEncoder m_encoder;
    std::string m_utf8; // one buffer for every cell's text
};

} // namespace Spreadsheet
