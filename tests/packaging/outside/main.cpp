// Shows that the installed libraries work from a form of one's own: the digits-only rule set
// in the form refuses a letter typed into the TMyEdit, and the TMyDBEdit shows the field its
// form names from a table opened through the data layer.
#include "controls/MyEdit.h"
#include "data/DBTables.h"
#include "data/DataSource.h"
#include "data/Database.h"
#include "dbcontrols/MyDBEdit.h"
#include "platform/error/UserError.h"
#include "ui_Form.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>

namespace {

void Type(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// A one-row SQLite table "frames" with the column "target".
bool MakeTable(const QString& file)
{
    bool made = false;
    {
        QSqlDatabase setup =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("setup"));
        setup.setDatabaseName(file);
        QSqlQuery query(setup);
        made = setup.open() &&
               query.exec(
                   QStringLiteral("create table frames (id integer primary key, target text)")) &&
               query.exec(QStringLiteral("insert into frames values (1, 'M42')"));
        setup.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("setup"));
    return made;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("frames.sqlite"));
    if (!MakeTable(file)) {
        std::fprintf(stderr, "no SQLite table (is Qt's SQLite driver installed?)\n");
        return 1;
    }
    QWidget form;
    Ui::Form ui;
    ui.setupUi(&form);
    TDatabase db;
    TTable frames;
    TDataSource source;
    try {
        db.SetDatabaseName(QStringLiteral("Outside"));
        db.SetDriverName(QStringLiteral("QSQLITE"));
        db.SetParams({.Database = file});
        db.Open();
        frames.SetDatabase(db);
        frames.SetTableName(QStringLiteral("frames"));
        frames.Open();
    } catch (const UserError& error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.text()));
        return 1;
    }
    source.SetDataSet(&frames);
    ui.TargetEdit->SetDataSource(&source);
    form.show();
    TMyEdit* edit = ui.HoursEdit;
    edit->setFocus();
    Type(edit, QStringLiteral("1a2"));
    std::printf("%s %s, %s %s\n", edit->metaObject()->className(), qPrintable(edit->text()),
                ui.TargetEdit->metaObject()->className(), qPrintable(ui.TargetEdit->text()));
    return edit->text() == QStringLiteral("12") && ui.TargetEdit->text() == QStringLiteral("M42")
               ? 0
               : 1;
}
