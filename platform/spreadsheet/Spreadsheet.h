#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>

// The spreadsheet application the data grid exports to, driven the way an automation client
// drives one: objects reached by property names, properties read and written by name, methods
// called by name, arguments and values passed as variants.
//
//     application            "Visible" (bool), "Workbooks", "ActiveWorkbook", "Range"(address),
//                            "Quit"()
//     Workbooks              "Add"() -> the new workbook, which becomes the active one
//     workbook               "ActiveSheet"
//     worksheet              "Range"(address)
//     range                  "Value" (always stored as text), "ColumnWidth" (characters),
//                            "HorizontalAlignment", "Borders"(index)
//     border                 "LineStyle"
//
// The numbers are the spreadsheet's own: alignments 1 general, 2 or -4131 left, 3 or -4108
// centre, 4 or -4152 right, 5 fill, 6 or -4130 justify, 7 centre across, -4117 distributed;
// border indexes 1 left, 2 right, 3 top, 4 bottom (every cell of the range), 7 to 10 the outer
// left, top, bottom and right edges; line styles 1 continuous, -4115 dash, -4118 dot, 4 dash
// dot, 5 dash dot dot, -4119 double, 13 slanted dash dot, -4142 none.
//
// Each workbook becomes a real .xlsx file when the program releases the application (Release):
// it is saved with a dated name in the user's documents folder and, when the application is
// "Visible", opened with the desktop's spreadsheet program. "Quit" discards every workbook.
// Any misuse (an unknown name, a wrong argument, an address that is not one) throws UserError,
// as the spreadsheet would report an automation error.
namespace Spreadsheet {

class Node;
class Object;
QStringList Release(const Object& application);

class Object
{
public:
    Object() = default;
    bool IsNull() const { return !m_node; }

    // A property that is an object: "Workbooks", "ActiveWorkbook", "ActiveSheet", "Range",
    // "Borders".
    Object Get(const QString& name, const QVariantList& args = {}) const;
    // A property that is a value: "Visible", "Value", "ColumnWidth", "HorizontalAlignment",
    // "LineStyle".
    QVariant Read(const QString& name, const QVariantList& args = {}) const;
    void Set(const QString& name, const QVariant& value, const QVariantList& args = {}) const;
    // A method: "Add" (its result holds the new workbook as an Object), "Quit".
    QVariant Call(const QString& name, const QVariantList& args = {}) const;

    explicit Object(std::shared_ptr<Node> node) : m_node(std::move(node)) {}

private:
    friend QStringList Release(const Object& application);
    std::shared_ptr<Node> m_node;
};

// Opens a written workbook with the desktop's program; false when nothing could be started.
using DocumentOpener = std::function<bool(const QString& path)>;

// The folder workbooks are saved in: the user's documents folder (made when it is named but
// missing), or the home folder when there can be none.
QString WorkbookFolder();

// Starts a spreadsheet application whose workbooks will be saved in `folder` (WorkbookFolder()
// when empty). Throws UserError naming the folder, and the system's reason, when no file can be
// created there.
Object CreateApplication(DocumentOpener opener, const QString& folder = {});

// The program is done with the application: unless it was told to "Quit", each workbook is
// written and, when the application is "Visible", opened. Returns the files written. Throws
// UserError naming the file, with the system's reason where it has one, when a workbook cannot
// be written or opened; a workbook that could not be written leaves no file behind. Releasing
// twice writes nothing the second time.
QStringList Release(const Object& application);

// The name a workbook saved now gets in `folder`: "Documento <date> <time>.xlsx", with " (2)",
// " (3)", ... added when that file exists.
QString DatedWorkbookName(const QString& folder);

} // namespace Spreadsheet

Q_DECLARE_METATYPE(Spreadsheet::Object)
