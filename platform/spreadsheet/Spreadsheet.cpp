#include "platform/spreadsheet/Spreadsheet.h"

#include "platform/error/UserError.h"
#include "platform/spreadsheet/AutomationObjects.h"
#include "platform/spreadsheet/BackgroundWriter.h"
#include "platform/spreadsheet/WorkbookWriter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <climits>

namespace Spreadsheet {

namespace {

// Why no file can be created in `folder`; empty when one can.
QString CannotCreateFileIn(const QString& folder)
{
    if (folder.isEmpty())
        return QStringLiteral("no folder");
    QTemporaryFile probe(folder + QStringLiteral("/.workbook-XXXXXX"));
    return probe.open() ? QString() : probe.errorString();
}

[[noreturn]] void CannotWrite(const QString& path, const QString& reason)
{
    throw UserError(QStringLiteral("Cannot write the workbook %1: %2").arg(path, reason));
}

// A workbook file under a temporary name beside its final one. Unless it takes its final name,
// it is removed, whatever went wrong on the way.
class PartFile
{
public:
    explicit PartFile(QString path) : m_path(std::move(path)) {}
    ~PartFile()
    {
        if (!m_placed)
            QFile::remove(m_path);
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    const QString& Path() const { return m_path; }

    // Gives the complete file the name `path`; the error says why it cannot.
    void MoveTo(const QString& path)
    {
        QFile file(m_path);
        if (!file.rename(path))
            CannotWrite(path, file.errorString());
        m_placed = true;
    }

private:
    QString m_path;
    bool m_placed = false;
};

// A background writer that saw every row has the workbook ready: it takes its name. False
// when there is none, or it missed rows, and the workbook is to be written from the sheet.
bool PlaceStreamedWorkbook(Sheet& sheet, const QString& path)
{
    if (sheet.streamer && !sheet.streamBroken) {
        sheet.HandOver(INT_MAX);
        if (!sheet.streamBroken && sheet.streamer->Finish()) {
            PartFile part(sheet.streamer->Path());
            sheet.streamer.reset();
            part.MoveTo(path);
            return true;
        }
    }
    sheet.streamer.reset();
    return false;
}

// Writes one workbook to `path` through a temporary file beside it, so that a failure leaves
// no partial workbook where the user looks for it.
void WriteWorkbook(Workbook& book, const QString& path)
{
    Sheet& sheet = book.sheet;
    if (PlaceStreamedWorkbook(sheet, path))
        return;
    const QFileInfo target(path);
    PartFile part(target.dir().filePath(QStringLiteral(".%1.part").arg(target.fileName())));
    bool written = false;
    QString failure;
    {
        WorkbookWriter writer(part.Path());
        writer.SetColumns(sheet.columns);
        try {
            sheet.ForEachCell([&](int row, const Cell& cell) {
                writer.Write(row, cell.column, sheet.StyleOf(cell), cell.text);
            });
        } catch (const UserError& error) {
            // The rows already handed over could not be read back.
            CannotWrite(path, error.text());
        }
        written = writer.Close();
        failure = writer.Failure();
    }
    if (!written)
        CannotWrite(path, failure);
    part.MoveTo(path);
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
    // A workbook in the temporary folder would be gone after the next restart, and nobody
    // looks for one there: a documents folder the desktop names but has not made yet (a new
    // account) is made, and without one the home folder takes the workbook.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && (QFileInfo(documents).isDir() || QDir().mkpath(documents)))
        return documents;
    return QDir::homePath();
}

Object CreateApplication(DocumentOpener opener, const QString& folder)
{
    auto app = std::make_shared<AppState>();
    app->folder = folder.isEmpty() ? WorkbookFolder() : folder;
    app->opener = std::move(opener);
    if (const QString reason = CannotCreateFileIn(app->folder); !reason.isEmpty())
        throw UserError(QStringLiteral("Cannot create a workbook in the folder %1: %2")
                            .arg(app->folder, reason));
    return Object(MakeApplicationNode(std::move(app)));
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
