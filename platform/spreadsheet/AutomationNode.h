#pragma once

#include "platform/spreadsheet/Sheet.h"
#include "platform/spreadsheet/SheetAddress.h"
#include "platform/spreadsheet/Spreadsheet.h"

#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

// What every automation object shares: the application's state they all reach, and the
// checks of names and arguments, which fail as the spreadsheet's automation errors do.
namespace Spreadsheet {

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

    void CheckRunning() const;
};

[[noreturn]] void UnknownName(const QString& name);
void ExpectArgs(const QString& name, const QVariantList& args, qsizetype count);
// A whole number, however the client passed it.
int IntArg(const QString& name, const QVariant& value);
// The one argument of "Range": an address.
SheetAddress::Range RangeArg(const QVariantList& args);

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

} // namespace Spreadsheet
