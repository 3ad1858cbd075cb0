// The data grid on a real SQLite table: its export glyph and gestures, the workbook it writes
// (read back by openpyxl), the tick cells, the height rule and ColResized.

#include "controls/Feedback.h"
#include "data/DBTables.h"
#include "data/Database.h"
#include "dbcontrols/MyDBGrid.h"
#include "dbcontrols/WorkbookOpener.h"
#include "platform/error/UserError.h"
#include "platform/spreadsheet/Spreadsheet.h"
#include "tests/support/TestMain.h"
#include "tests/support/XlsxCheck.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QDir>
#include <QHeaderView>
#include <QJsonArray>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

namespace {

// Cities with a one-character flag, a two-character code and a population.
struct Sample
{
    // Members are destroyed in reverse order, so the data source, table and database go before the
    // temporary folder holding the database file is removed.
    QTemporaryDir folder;
    TDatabase db;
    TTable table;
    TDataSource source;

    // rows sets how many cities are inserted; 0 gives an empty table with the same columns.
    explicit Sample(int rows = 3)
    {
        db.SetDatabaseName(QStringLiteral("GridTest"));
        db.SetDriverName(QStringLiteral("QSQLITE"));
        // Host and user are empty and Port is -1; the SQLite database is a file in the sample's
        // own folder.
        db.SetParams({.HostName = {},
                      .Port = -1,
                      .Database = folder.filePath(QStringLiteral("grid.sqlite")),
                      .UserName = {},
                      .Password = {},
                      .Options = {}});
        db.Open();
        QSqlQuery query(db.Connection());
        query.exec(QStringLiteral("create table cities (id integer primary key, name "
                                  "varchar(40), population integer, active char(1), code "
                                  "varchar(2))"));
        // Row i takes flags[(i - 1) % 4], so rows 1 to 5 get S, N, X, no value and S. The empty
        // entry is bound as a null QVariant, so the column holds NULL, not an empty text.
        const QStringList flags{QStringLiteral("S"), QStringLiteral("N"), QStringLiteral("X"),
                                QString()};
        for (int i = 1; i <= rows; ++i) {
            query.prepare(QStringLiteral("insert into cities values (?, ?, ?, ?, ?)"));
            query.addBindValue(i);
            query.addBindValue(QStringLiteral("City %1").arg(i));
            query.addBindValue(i * 1000);
            const QString flag = flags[(i - 1) % flags.size()];
            query.addBindValue(flag.isEmpty() ? QVariant() : QVariant(flag));
            // The code column always holds S but is declared two characters wide; the ticks test
            // relies on this to show such a column gets its letter, not a tick.
            query.addBindValue(QStringLiteral("S"));
            query.exec();
        }
        // Releases the query before the table opens the same database.
        query.finish();
        table.SetDatabase(db);
        table.SetTableName(QStringLiteral("cities"));
        table.Open();
        // The grid reaches the rows only through source, which the tests hand to SetDataSource.
        source.SetDataSet(&table);
    }
};

// Adds cities after the sample's own, up to `total`, in one statement.
void AddCities(Sample& sample, int total)
{
    // The recursive query counts from 1 to total and inserts only the numbers above the current
    // row count, so the ids continue after the sample's own. For example, 4 rows and a total of
    // 3000 add ids 5 to 3000, each with a population equal to its id, flag S and code AB.
    QSqlQuery query(sample.db.Connection());
    QVERIFY(query.exec(
        QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < "
                       "%1) insert into cities select i, 'City ' || i, i, 'S', 'AB' from n "
                       "where i > (select count(*) from cities)")
            .arg(total)));
    query.finish();
    // Reopening lets the table see the rows added behind its back.
    sample.table.Close();
    sample.table.Open();
}

// Coordinates count from the first pixel inside the grid's frame, where the export glyph sits.
QPoint Client(const QWidget& grid, int x, int y)
{
    return grid.contentsRect().topLeft() + QPoint(x, y);
}

// Mouse events go to the widget under the point, as the window system would deliver them.
QWidget* Under(QWidget* grid, QPoint& at)
{
    // When no child is under the point, the grid takes the event; otherwise the point is rewritten
    // in the child's coordinates, and the caller then uses it.
    QWidget* target = grid->childAt(at);
    if (!target)
        return grid;
    at = target->mapFrom(grid, at);
    return target;
}
void Click(QWidget* grid, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint at)
{
    QWidget* target = Under(grid, at);
    QTest::mouseClick(target, button, modifiers, at);
}
void Move(QWidget* grid, QPoint at)
{
    QWidget* target = Under(grid, at);
    QTest::mouseMove(target, at);
}
void Release(QWidget* grid, Qt::MouseButton button, QPoint at)
{
    QWidget* target = Under(grid, at);
    QTest::mouseRelease(target, button, {}, at);
}

QJsonObject CellOf(const QJsonObject& sheet, const QString& ref)
{
    // Scans every cell for the reference. An absent cell gives an empty object, which the tests
    // read as an empty value or check with isEmpty.
    for (const auto& value : sheet.value(QStringLiteral("cells")).toArray())
        if (value.toObject().value(QStringLiteral("ref")).toString() == ref)
            return value.toObject();
    return {};
}

// Stands in for the desktop's "open with": records what it was asked to open.
class Opener : public QObject
{
    Q_OBJECT
public:
    QStringList opened;
public Q_SLOTS:
    // Keeps the local path of every request, in order.
    void open(const QUrl& url) { opened.append(url.toLocalFile()); }
};

// Points the user's documents folder somewhere else while it lives.
class DocumentsAt
{
public:
    // The settings file lives in XDG_CONFIG_HOME. Its old content is kept, or is empty if it could
    // not be read, and the destructor writes it back.
    explicit DocumentsAt(const QString& folder)
        : m_dirs(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/user-dirs.dirs"))
    {
        if (m_dirs.open(QIODevice::ReadOnly))
            m_saved = m_dirs.readAll();
        m_dirs.close();
        // The folder is written in the file system's encoding, inside the double quotes the file
        // format uses.
        Write("XDG_DOCUMENTS_DIR=\"" + QFile::encodeName(folder) + "\"\n");
    }
    ~DocumentsAt() { Write(m_saved); }
    DocumentsAt(const DocumentsAt&) = delete;
    DocumentsAt& operator=(const DocumentsAt&) = delete;

private:
    void Write(const QByteArray& content)
    {
        if (!m_dirs.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(m_dirs.fileName()));
        m_dirs.write(content);
        m_dirs.close();
    }

    QFile m_dirs;
    QByteArray m_saved;
};

class ExportingGrid : public TMyDBGrid
{
public:
    using TMyDBGrid::TMyDBGrid;
    // Marks every value it is given; overriddenCellExport shows that header cells are not passed
    // through it.
    void CellExport(QObject*, QVariant, int&, int&, QString&, QString& Value) override
    {
        Value.prepend(u'>');
    }
};

} // namespace

class TestMyDBGrid : public QObject
{
    Q_OBJECT

    QTemporaryDir m_documents;
    // m_opener stands in for the desktop's opener, and m_desktopHasProgram is what the replacement
    // reports back. It is true except while noSpreadsheetProgram runs.
    Opener m_opener;
    bool m_desktopHasProgram = true;

    std::unique_ptr<TMyDBGrid> ShownGrid(Sample& sample, TMyDBGrid* grid = nullptr)
    {
        // Takes ownership of a grid passed in; otherwise it makes a plain one.
        std::unique_ptr<TMyDBGrid> owned(grid ? grid : new TMyDBGrid);
        owned->SetDataSource(&sample.source);
        // The height is 129 pixels, which is 3 + 7 * 18, already on the height rule, so it stays
        // as set.
        owned->resize(400, 21 + 18 * 6);
        owned->show();
        // Only a warning is given; tests that read pixels fail on their own if the grid was never
        // shown.
        if (!QTest::qWaitForWindowExposed(owned.get()))
            qWarning("grid not exposed");
        return owned;
    }

    QStringList Workbooks() const
    {
        // Only .xlsx names count, so a temporary part file is not seen here; failureQuits and
        // exportWriteFailure list hidden files for that.
        return QDir(m_documents.path()).entryList({QStringLiteral("*.xlsx")}, QDir::Files);
    }

    // Reads back the single workbook. With none or several, it gives an empty object, which the
    // tests treat as failure.
    QJsonObject ReadOnly()
    {
        const QStringList books = Workbooks();
        if (books.size() != 1)
            return {};
        QString error;
        const QJsonObject sheet =
            TestSupport::ReadWorkbook(m_documents.filePath(books.first()), &error);
        if (!error.isEmpty())
            qWarning("%s", qPrintable(error));
        return sheet;
    }

    void ClearDocuments()
    {
        // Also clears the opener's record, so each test sees only its own opens.
        for (const QString& name : QDir(m_documents.path()).entryList(QDir::Files))
            QFile::remove(m_documents.filePath(name));
        m_opener.opened.clear();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Workbooks go to the documents folder named in the user's folder settings.
        QFile dirs(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/user-dirs.dirs"));
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        dirs.write("XDG_DOCUMENTS_DIR=\"" + m_documents.path().toUtf8() + "\"\n");
        dirs.close();
        // Confirms that Spreadsheet::WorkbookFolder follows the settings file before any export
        // runs.
        QCOMPARE(Spreadsheet::WorkbookFolder(), m_documents.path());
        // Exports open their workbook through this function, which records the path and reports
        // whether the desktop could open it.
        WorkbookOpener::SetReplacement([this](const QString& path) {
            m_opener.open(QUrl::fromLocalFile(path));
            return m_desktopHasProgram;
        });
        // Set here and again in init, so every test starts with Ok as the message answer.
        Feedback::SetMessageAnswer(QMessageBox::Ok);
    }
    // An empty function removes the replacement.
    void cleanupTestCase() { WorkbookOpener::SetReplacement({}); }
    void init()
    {
        ClearDocuments();
        Feedback::SetMessageAnswer(QMessageBox::Ok);
    }

    void defaults()
    {
        TMyDBGrid grid;
        QVERIFY(!grid.CanExport());
        QVERIFY(!grid.CanCustomize());
        // S and N are the default yes and no values; the ticks test changes them.
        QCOMPARE(grid.ValueChecked(), QStringLiteral("S"));
        QCOMPARE(grid.ValueUnchecked(), QStringLiteral("N"));
        QVERIFY(grid.ShowChecked());
        QVERIFY(!grid.ColResized());
        // Export and cell export have default handlers, while customising has none until a test
        // sets one.
        QVERIFY(grid.OnDataExport && grid.OnCellExport && !grid.OnCustomizeGrid);
        // Column arguments count from zero here, so 2 is C and 3 is D. For ColumnName, 26
        // one-letter names and 676 two-letter names fill indexes 0 to 701, so 701 is the last
        // two-letter name, ZZ.
        QCOMPARE(TMyDBGrid::CodRange(2, 3, 12), QStringLiteral("C12:D12"));
        QCOMPARE(TMyDBGrid::ColumnName(701), QStringLiteral("ZZ"));
    }

    void heightRule_data()
    {
        // Heights settle at 3 + 18 * k. So 100 drops to 93 (3 + 5 * 18), 38 to 21 and 20 to 3,
        // while 39 and 21 are already on the rule and 2, below 3, stays.
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("after");
        QTest::newRow("20") << 20 << 3;
        QTest::newRow("21") << 21 << 21;
        QTest::newRow("38") << 38 << 21;
        QTest::newRow("39") << 39 << 39;
        QTest::newRow("2") << 2 << 2;
        QTest::newRow("100") << 100 << 93;
    }
    void heightRule()
    {
        QFETCH(int, height);
        QFETCH(int, after);
        Sample sample;
        auto grid = ShownGrid(sample);
        grid->resize(300, height);
        // The height is read after a repaint, once the rule has been applied.
        grid->repaint();
        QCOMPARE(grid->height(), after);
    }

    // The glyph is drawn while either flag is set, in the corner's first pixels.
    void glyph_data()
    {
        QTest::addColumn<bool>("canExport");
        QTest::addColumn<bool>("canCustomize");
        QTest::newRow("none") << false << false;
        QTest::newRow("export") << true << false;
        QTest::newRow("customize") << false << true;
    }
    void glyph()
    {
        QFETCH(bool, canExport);
        QFETCH(bool, canCustomize);
        Sample sample;
        auto grid = ShownGrid(sample);
        grid->SetCanExport(canExport);
        grid->SetCanCustomize(canCustomize);
        const QImage image = grid->grab().toImage();
        // The glyph is checked by colour: four pixels near the corner must be exactly (0,128,0)
        // when it is drawn, and (5,5) and the frame's first pixel, (0,0), never are.
        const QColor green(0, 128, 0);
        const bool drawn = canExport || canCustomize;
        for (const QPoint& inside : {QPoint(1, 1), QPoint(5, 1), QPoint(1, 5), QPoint(2, 2)})
            QCOMPARE(image.pixelColor(Client(*grid, inside.x(), inside.y())) == green, drawn);
        QVERIFY(image.pixelColor(Client(*grid, 5, 5)) != green);
        QVERIFY(image.pixelColor(Client(*grid, 0, 0)) != green);
    }

    void hintAndCursor()
    {
        Sample sample;
        auto grid = ShownGrid(sample);
        grid->SetHint(QStringLiteral("mine"));
        grid->SetShowHint(false);
        // A cross cursor set beforehand does not survive; off an active glyph, the grid shows the
        // arrow.
        grid->setCursor(Qt::CrossCursor);
        grid->SetCanCustomize(true);
        Move(grid.get(), Client(*grid, 3, 3));
        // Customising alone gives neither hint nor hand.
        QCOMPARE(grid->Hint(), QStringLiteral("mine"));
        QCOMPARE(grid->cursor().shape(), Qt::ArrowCursor);
        grid->SetCanExport(true);
        // With export on, points (4,2) and (5,4) on the glyph switch the hint to the export text,
        // turn ShowHint on and show a pointing hand.
        Move(grid.get(), Client(*grid, 4, 2));
        QCOMPARE(grid->Hint(), QStringLiteral("Crea documento Excel"));
        QVERIFY(grid->ShowHint());
        QCOMPARE(grid->cursor().shape(), Qt::PointingHandCursor);
        Move(grid.get(), Client(*grid, 5, 4));
        QCOMPARE(grid->Hint(), QStringLiteral("Crea documento Excel"));
        Move(grid.get(), Client(*grid, 100, 40));
        // Off the glyph, the earlier hint and ShowHint come back and the cursor returns to the
        // arrow.
        QCOMPARE(grid->Hint(), QStringLiteral("mine"));
        QVERIFY(!grid->ShowHint());
        QCOMPARE(grid->cursor().shape(), Qt::ArrowCursor);
    }

    // Which gestures on the glyph export, customise or do nothing.
    void gestures_data()
    {
        QTest::addColumn<bool>("canExport");
        QTest::addColumn<bool>("canCustomize");
        QTest::addColumn<bool>("handler");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<int>("exports");
        QTest::addColumn<int>("customizes");
        // Point (3,3) is on the glyph, and (6,3) lies just outside it.
        const QPoint glyph(3, 3);
        // A plain click needs only CanExport. Control, with or without Shift, customises only when
        // both CanCustomize and a handler are present, and Shift alone does nothing.
        QTest::newRow("plain click") << true << false << false << 0 << glyph << 1 << 0;
        QTest::newRow("outside the glyph") << true << true << true << 0 << QPoint(6, 3) << 0 << 0;
        QTest::newRow("ctrl click customises")
            << true << true << true << int(Qt::ControlModifier) << glyph << 0 << 1;
        QTest::newRow("ctrl shift click customises")
            << true << true << true << int(Qt::ControlModifier | Qt::ShiftModifier) << glyph << 0
            << 1;
        QTest::newRow("customise without export")
            << false << true << true << int(Qt::ControlModifier) << glyph << 0 << 1;
        QTest::newRow("no export without CanExport")
            << false << true << true << 0 << glyph << 0 << 0;
        QTest::newRow("ctrl click without handler")
            << true << true << false << int(Qt::ControlModifier) << glyph << 0 << 0;
        QTest::newRow("ctrl click without CanCustomize")
            << true << false << true << int(Qt::ControlModifier) << glyph << 0 << 0;
        QTest::newRow("shift click")
            << true << false << false << int(Qt::ShiftModifier) << glyph << 0 << 0;
    }
    void gestures()
    {
        QFETCH(bool, canExport);
        QFETCH(bool, canCustomize);
        QFETCH(bool, handler);
        QFETCH(int, modifiers);
        QFETCH(QPoint, at);
        QFETCH(int, exports);
        QFETCH(int, customizes);
        Sample sample;
        auto grid = ShownGrid(sample);
        grid->SetCanExport(canExport);
        grid->SetCanCustomize(canCustomize);
        int exported = 0;
        int customized = 0;
        // Each handler receives the grid both as the sender and as the grid argument.
        grid->OnDataExport = [&](QObject* sender, TMyDBGrid* g) {
            QCOMPARE(sender, grid.get());
            QCOMPARE(g, grid.get());
            ++exported;
        };
        // Without a handler, OnCustomizeGrid stays empty, as defaults shows.
        if (handler)
            grid->OnCustomizeGrid = [&](QObject* sender, TMyDBGrid* g) {
                QCOMPARE(sender, grid.get());
                QCOMPARE(g, grid.get());
                ++customized;
            };
        Click(grid.get(), Qt::LeftButton, Qt::KeyboardModifiers(modifiers),
              Client(*grid, at.x(), at.y()));
        QCOMPARE(exported, exports);
        QCOMPARE(customized, customizes);
    }

    // The second press of a double-click, a right click, a closed dataset and a grid without a
    // source start nothing.
    void noExport()
    {
        Sample sample;
        auto grid = ShownGrid(sample);
        grid->SetCanExport(true);
        int exported = 0;
        grid->OnDataExport = [&](QObject*, TMyDBGrid*) { ++exported; };
        // The double-click event goes straight to the corner button, found as the grid's first
        // button child.
        auto* corner = grid->findChild<QAbstractButton*>();
        QVERIFY(corner);
        const QPoint at = corner->mapFrom(grid.get(), Client(*grid, 3, 3));
        QMouseEvent dbl(QEvent::MouseButtonDblClick, at, corner->mapToGlobal(at), Qt::LeftButton,
                        Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(corner, &dbl);
        QCOMPARE(exported, 0);
        Click(grid.get(), Qt::RightButton, {}, Client(*grid, 3, 3));
        QCOMPARE(exported, 0);
        // A closed dataset blocks the export, as does removing the source after it.
        sample.table.Close();
        Click(grid.get(), Qt::LeftButton, {}, Client(*grid, 3, 3));
        QCOMPARE(exported, 0);
        grid->SetDataSource(nullptr);
        Click(grid.get(), Qt::LeftButton, {}, Client(*grid, 3, 3));
        QCOMPARE(exported, 0);
        // Reopened and reconnected, the same click exports once, so the earlier silence came from
        // the blocked states and not from the click.
        sample.table.Open();
        grid->SetDataSource(&sample.source);
        Click(grid.get(), Qt::LeftButton, {}, Client(*grid, 3, 3));
        QCOMPARE(exported, 1);
        // Called directly without a data source, DataExport does nothing.
        TMyDBGrid lonely;
        // A direct call skips the gesture checks, yet with no data source it writes nothing.
        lonely.DataExport(&lonely, &lonely);
        QVERIFY(Workbooks().isEmpty());
    }

    void colResized()
    {
        Sample sample;
        auto grid = ShownGrid(sample);
        // The flag stays clear after a left-button release at y 17 and is set by a right-button
        // release at y 16; SetColResized(false) clears it again.
        Release(grid.get(), Qt::LeftButton, Client(*grid, 60, 17));
        QVERIFY(!grid->ColResized());
        Release(grid.get(), Qt::RightButton, Client(*grid, 60, 16));
        QVERIFY(grid->ColResized());
        grid->SetColResized(false);
        QVERIFY(!grid->ColResized());
    }

    // A click on the glyph writes the workbook and opens it; openpyxl reads it back.
    void exportWorkbook()
    {
        Sample sample(5);
        auto grid = ShownGrid(sample);
        grid->SetCanExport(true);
        // The fourth column has no field, so its cells are blank but still go through the handler.
        grid->SetColumns(
            {{QStringLiteral("name"), QStringLiteral("Città"), 120, taLeftJustify},
             {QStringLiteral("population"), QStringLiteral("Abitanti"), 70, taRightJustify},
             {QStringLiteral("active"), QStringLiteral("Attiva"), 40, taCenter},
             {QString(), QStringLiteral("Note"), 50, taLeftJustify}});
        // Leaves the dataset on its last record; after the export it must be on record 1.
        sample.table.Last();
        int hooked = 0;
        grid->OnCellExport = [&](QObject* sender, QVariant excel, int& col, int& row,
                                 QString& range, QString& value) {
            QCOMPARE(sender, grid.get());
            QVERIFY(!excel.value<Spreadsheet::Object>().IsNull());
            ++hooked;
            // The population moves to column F, in thousands; Col and Row changes are ignored.
            if (col == 2) {
                // The handler's col and row count from 1, so col 2 is the population in column B.
                // Its range moves to F on the same row, and 3000 becomes 3k.
                range = QStringLiteral("F%1:F%1").arg(row);
                value = QString::number(value.toInt() / 1000) + u'k';
            }
            // Writing col and row has no effect on where the cell lands, as the sheet checks show.
            col = 99;
            row = 99;
        };
        Click(grid.get(), Qt::LeftButton, {}, Client(*grid, 3, 3));
        // 5 records by 4 columns, the fieldless column included.
        QCOMPARE(hooked, 5 * 4);
        QCOMPARE(sample.table.RecNo(), 1);
        QCOMPARE(Workbooks().size(), 1);
        // The opener was asked for exactly the saved workbook.
        QCOMPARE(m_opener.opened, QStringList{m_documents.filePath(Workbooks().first())});
        QVERIFY(Feedback::ShownMessages().isEmpty());

        const QJsonObject sheet = ReadOnly();
        QVERIFY(!sheet.isEmpty());
        // Column widths are the pixel width divided by the width of '0', to within one character;
        // with a '0' 7 pixels wide, 120 pixels gives 17.
        const int charWidth = grid->fontMetrics().horizontalAdvance(QLatin1Char('0'));
        const QJsonObject columns = sheet.value(QStringLiteral("columns")).toObject();
        const QStringList letters{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"),
                                  QStringLiteral("D")};
        const QStringList titles{QStringLiteral("Città"), QStringLiteral("Abitanti"),
                                 QStringLiteral("Attiva"), QStringLiteral("Note")};
        const QList<int> widths{120, 70, 40, 50};
        // 2 left, 1 (the sheet's general alignment) for right-justified, 3 centre.
        const QStringList aligns{QStringLiteral("left"), QString(), QStringLiteral("center"),
                                 QStringLiteral("left")};
        for (int c = 0; c < 4; ++c) {
            const QJsonObject column = columns.value(letters[c]).toObject();
            QVERIFY2(
                qAbs(column.value(QStringLiteral("width")).toDouble() - widths[c] / charWidth) < 1,
                qPrintable(letters[c]));
            // Right-justified columns carry no alignment of their own.
            QCOMPARE(column.value(QStringLiteral("align")).toString(), aligns[c]);
            const QJsonObject header = CellOf(sheet, letters[c] + u'1');
            QCOMPARE(header.value(QStringLiteral("value")).toString(), titles[c]);
            // Header cells are centred and framed on all four sides.
            QCOMPARE(header.value(QStringLiteral("align")).toString(), QStringLiteral("center"));
            const QJsonObject borders = header.value(QStringLiteral("borders")).toObject();
            for (const char* edge : {"left", "right", "top", "bottom"})
                QCOMPARE(borders.value(QLatin1String(edge)).toString(), QStringLiteral("thin"));
        }
        // These are the flags each record got in Sample, in row order.
        const QStringList flags{QStringLiteral("S"), QStringLiteral("N"), QStringLiteral("X"),
                                QString(), QStringLiteral("S")};
        for (int i = 1; i <= 5; ++i) {
            // Records start on sheet row 2, below the header.
            const QString row = QString::number(i + 1);
            QCOMPARE(CellOf(sheet, u'A' + row).value(QStringLiteral("value")).toString(),
                     QStringLiteral("City %1").arg(i));
            QCOMPARE(CellOf(sheet, u'A' + row).value(QStringLiteral("type")).toString(),
                     QStringLiteral("s"));
            QCOMPARE(CellOf(sheet, u'C' + row).value(QStringLiteral("value")).toString(),
                     flags[i - 1]);
            QCOMPARE(CellOf(sheet, u'F' + row).value(QStringLiteral("value")).toString(),
                     QStringLiteral("%1k").arg(i));
            // B is empty because the handler moved the population to F, and D has no field.
            QVERIFY(CellOf(sheet, u'B' + row).value(QStringLiteral("value")).toString().isEmpty());
            QVERIFY(CellOf(sheet, u'D' + row).value(QStringLiteral("value")).toString().isEmpty());
        }
        // There is no row after the five records.
        QVERIFY(CellOf(sheet, QStringLiteral("A7")).isEmpty());
    }

    // Floating-point values reach the workbook, and the grid's cells, with 15 significant
    // digits: enough for every digit a double holds, and no binary noise beyond them.
    void exportFloats_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("15 digits") << 1234.56789012345 << "1234.56789012345";
        // As a double, 0.1 + 0.2 is 0.30000000000000004; at 15 significant digits it prints as
        // 0.3.
        QTest::newRow("noise dropped") << 0.1 + 0.2 << "0.3";
        QTest::newRow("whole") << 42.0 << "42";
        QTest::newRow("negative") << -2.5 << "-2.5";
        QTest::newRow("small") << 0.000123456789012345 << "0.000123456789012345";
        QTest::newRow("large") << 1.23456789012345e20 << "1.23456789012345e+20";
    }
    void exportFloats()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        // Sample(0) still makes the cities table. The value goes in a separate table with a real
        // column, and the table is then switched to it.
        Sample sample(0);
        QSqlQuery query(sample.db.Connection());
        query.exec(QStringLiteral("create table measures (id integer primary key, value real)"));
        query.prepare(QStringLiteral("insert into measures values (1, ?)"));
        query.addBindValue(value);
        QVERIFY(query.exec());
        query.finish();
        sample.table.Close();
        sample.table.SetTableName(QStringLiteral("measures"));
        sample.table.Open();
        auto grid = ShownGrid(sample);
        // The grid cell shows the same text as the workbook.
        QCOMPARE(grid->model()->index(0, 1).data().toString(), text);
        // A direct call exports even though CanExport was never set.
        grid->DataExport(grid.get(), grid.get());
        const QJsonObject sheet = ReadOnly();
        QCOMPARE(CellOf(sheet, QStringLiteral("B2")).value(QStringLiteral("value")).toString(),
                 text);
    }

    // Field values and titles that XML cannot carry as they are, and text that looks like the
    // format's escapes, reach the workbook as the grid had them. (SQLite itself hands U+FFFE,
    // U+FFFF and lone surrogates back as U+FFFD, so those come through the column title.)
    void exportKeepsEveryCharacter()
    {
        Sample sample(0);
        // A NUL inside the text, two control characters and text shaped like the workbook format's
        // escapes; each must come back unchanged.
        const QStringList names{QStringLiteral("nul") + QChar(0) + QStringLiteral("mid"),
                                QString::fromUtf16(u"bell\u0007 esc\u001B"),
                                QStringLiteral("_x0041_ stays text")};
        QSqlQuery query(sample.db.Connection());
        for (int i = 0; i < names.size(); ++i) {
            query.prepare(QStringLiteral("insert into cities (id, name) values (?, ?)"));
            query.addBindValue(i + 1);
            query.addBindValue(names[i]);
            QVERIFY(query.exec());
        }
        query.finish();
        sample.table.Close();
        sample.table.Open();
        auto grid = ShownGrid(sample);
        // The title carries the noncharacters U+FFFE and U+FFFF and a lone high surrogate, which
        // could not pass through the database intact.
        const QString title =
            QString::fromUtf16(u"Citt\u00E0\uFFFE\uFFFF") + QChar(0xD83D) + QStringLiteral(" x");
        grid->SetColumns({{QStringLiteral("name"), title, 120, taLeftJustify}});
        grid->DataExport(grid.get(), grid.get());
        const QJsonObject sheet = ReadOnly();
        QVERIFY2(!sheet.isEmpty(), "openpyxl could not read the workbook");
        QCOMPARE(CellOf(sheet, QStringLiteral("A1")).value(QStringLiteral("text")).toString(),
                 title);
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(CellOf(sheet, QStringLiteral("A%1").arg(i + 2))
                         .value(QStringLiteral("text"))
                         .toString(),
                     names[i]);
    }

    // An empty dataset gives the header with its columns set up, and nothing else.
    void exportEmpty()
    {
        Sample sample(0);
        auto grid = ShownGrid(sample);
        grid->SetCanExport(true);
        Click(grid.get(), Qt::LeftButton, {}, Client(*grid, 3, 3));
        const QJsonObject sheet = ReadOnly();
        const QJsonArray cells = sheet.value(QStringLiteral("cells")).toArray();
        // Only the header row is written, with one cell per field.
        QCOMPARE(cells.size(), grid->FieldCount());
        for (const auto& cell : cells)
            QCOMPARE(cell.toObject().value(QStringLiteral("row")).toInt(), 1);
        // With no columns set, the titles are the field names in table order, so name lands in B
        // after id.
        QCOMPARE(CellOf(sheet, QStringLiteral("B1")).value(QStringLiteral("value")).toString(),
                 QStringLiteral("name"));
        // Default columns: numbers right-justified (exported as 1, general), text left.
        const QJsonObject columns = sheet.value(QStringLiteral("columns")).toObject();
        // The text column is left-aligned, while the numeric population column in C has no
        // alignment.
        QCOMPARE(columns.value(QStringLiteral("B")).toObject().value(QStringLiteral("align")),
                 QJsonValue(QStringLiteral("left")));
        QVERIFY(
            columns.value(QStringLiteral("C")).toObject().value(QStringLiteral("align")).isNull());
    }

    // A handler may keep what it is handed (the address and value texts, which the grid
    // rewrites for the next cell) and drive the spreadsheet itself with ranges it holds.
    void handlerKeepsWhatItGets()
    {
        Sample sample(3);
        auto grid = ShownGrid(sample);
        grid->SetColumns(
            {{QStringLiteral("name"), QStringLiteral("Città"), 80, taLeftJustify},
             {QString(), QStringLiteral("Vuota"), 40, taLeftJustify},
             {QStringLiteral("population"), QStringLiteral("Abitanti"), 60, taRightJustify}});
        QStringList ranges;
        QStringList values;
        Spreadsheet::Object tally;
        // range and value are references that the grid rewrites for each cell, so the handler
        // copies them out.
        grid->OnCellExport = [&](QObject*, QVariant excel, int&, int&, QString& range,
                                 QString& value) {
            const auto sheet = excel.value<Spreadsheet::Object>();
            // The E1 range is fetched once, on the first cell, and written on every cell after it.
            if (tally.IsNull())
                tally = sheet.Get(QStringLiteral("Range"), {QStringLiteral("E1")});
            ranges.append(range);
            values.append(value);
            // F1 ends with the last address handed over, C4:C4.
            sheet.Get(QStringLiteral("Range"), {QStringLiteral("F1")})
                .Set(QStringLiteral("Value"), range);
            tally.Set(QStringLiteral("Value"), ranges.size());
        };
        grid->DataExport(grid.get(), grid.get());
        // The held range is dropped once the export is over, before the workbook is read.
        tally = {};
        const QStringList expectedRanges{
            QStringLiteral("A2:A2"), QStringLiteral("B2:B2"), QStringLiteral("C2:C2"),
            QStringLiteral("A3:A3"), QStringLiteral("B3:B3"), QStringLiteral("C3:C3"),
            QStringLiteral("A4:A4"), QStringLiteral("B4:B4"), QStringLiteral("C4:C4")};
        // Addresses start at row 2 and column A, with one cell per column per record, in record
        // order.
        QCOMPARE(ranges, expectedRanges);
        // The fieldless column gives an empty value, and numbers arrive as their text.
        const QStringList expectedValues{
            QStringLiteral("City 1"), QString(), QStringLiteral("1000"),
            QStringLiteral("City 2"), QString(), QStringLiteral("2000"),
            QStringLiteral("City 3"), QString(), QStringLiteral("3000")};
        QCOMPARE(values, expectedValues);

        const QJsonObject sheet = ReadOnly();
        QVERIFY(!sheet.isEmpty());
        // 3 records by 3 columns make 9 calls.
        QCOMPARE(CellOf(sheet, QStringLiteral("E1")).value(QStringLiteral("value")).toString(),
                 QStringLiteral("9"));
        QCOMPARE(CellOf(sheet, QStringLiteral("F1")).value(QStringLiteral("value")).toString(),
                 QStringLiteral("C4:C4"));
        for (int r = 2; r <= 4; ++r) {
            QCOMPARE(CellOf(sheet, QStringLiteral("A%1").arg(r))
                         .value(QStringLiteral("value"))
                         .toString(),
                     QStringLiteral("City %1").arg(r - 1));
            QCOMPARE(CellOf(sheet, QStringLiteral("C%1").arg(r))
                         .value(QStringLiteral("value"))
                         .toString(),
                     QString::number((r - 1) * 1000));
        }
    }

    // The grid's descendant gets its own CellExport bound.
    void overriddenCellExport()
    {
        Sample sample(2);
        // ShownGrid takes ownership of the derived grid.
        auto grid = ShownGrid(sample, new ExportingGrid);
        grid->SetCanExport(true);
        Click(grid.get(), Qt::LeftButton, {}, Client(*grid, 3, 3));
        const QJsonObject sheet = ReadOnly();
        // B3 is the second record's name with the mark added, while the B1 header keeps the field
        // name.
        QCOMPARE(CellOf(sheet, QStringLiteral("B3")).value(QStringLiteral("value")).toString(),
                 QStringLiteral(">City 2"));
        QCOMPARE(CellOf(sheet, QStringLiteral("B1")).value(QStringLiteral("value")).toString(),
                 QStringLiteral("name"));
    }

    // A failure while the sheet fills: the spreadsheet quits, nothing is saved or opened, no
    // message, and the dataset stays where the failure left it.
    void failureQuits_data()
    {
        QTest::addColumn<bool>("missingField");
        QTest::addColumn<int>("failRow");
        // Handler rows count from 2, so row 4 is the third record.
        QTest::newRow("handler fails") << false << 4;
        // An unknown field fails on the first record.
        QTest::newRow("unknown field") << true << 0;
        // Far enough down that the walk let go of the records it passed.
        QTest::newRow("handler fails far down") << false << 2502;
    }
    void failureQuits()
    {
        QFETCH(bool, missingField);
        QFETCH(int, failRow);
        Sample sample(4);
        // Only the far-down row needs more records: 3000 in all.
        if (failRow > 4)
            AddCities(sample, 3000);
        auto grid = ShownGrid(sample);
        grid->SetCanExport(true);
        if (missingField) {
            grid->SetColumns({{QStringLiteral("name"), QStringLiteral("Città"), 80, taLeftJustify},
                              {QStringLiteral("nosuch"), QStringLiteral("?"), 80, taLeftJustify}});
        } else {
            // Throwing UserError from the handler is the failure; the export must end without
            // showing a message.
            grid->OnCellExport = [&](QObject*, QVariant, int&, int& row, QString&, QString&) {
                if (row == failRow)
                    throw UserError(QStringLiteral("stop"));
            };
        }
        Click(grid.get(), Qt::LeftButton, {}, Client(*grid, 3, 3));
        QVERIFY(Workbooks().isEmpty());
        QVERIFY(m_opener.opened.isEmpty());
        QVERIFY(Feedback::ShownMessages().isEmpty());
        // The unknown field stops on record 1. A handler failure at row r leaves the dataset on
        // record r - 1, for example record 2501 for row 2502.
        const int recNo = missingField ? 1 : failRow - 1;
        QCOMPARE(sample.table.RecNo(), recNo);
        QCOMPARE(sample.table.FieldByName(QStringLiteral("id"))->AsInteger(), recNo);
        // The forward walk has ended after the failure.
        QVERIFY(!sample.table.ForwardWalk());
        // Hidden files count too, so no temporary part file was left behind.
        QVERIFY(QDir(m_documents.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    // A text beyond a cell's limit: nothing is saved or opened, and the message names the
    // cell, its column and the limit. The longest text that fits goes through unsaid.
    void exportCellTooLong_data()
    {
        QTest::addColumn<int>("length");
        // 32767 is the longest accepted length; one more is refused.
        QTest::newRow("one too many") << 32768;
        QTest::newRow("the most a cell holds") << 32767;
    }
    void exportCellTooLong()
    {
        QFETCH(int, length);
        Sample sample(4);
        auto grid = ShownGrid(sample);
        grid->SetCanExport(true);
        grid->SetColumns({{QStringLiteral("id"), QStringLiteral("N"), 40, taRightJustify},
                          {QStringLiteral("name"), QStringLiteral("Città"), 80, taLeftJustify}});
        grid->OnCellExport = [length](QObject*, QVariant, int& col, int& row, QString&,
                                      QString& value) {
            // Row 3, column 2 is cell B3, the second record's name.
            if (row == 3 && col == 2)
                value = QString(length, u'x');
        };
        Click(grid.get(), Qt::LeftButton, {}, Client(*grid, 3, 3));
        const auto shown = Feedback::ShownMessages();
        if (length <= 32767) {
            QVERIFY(shown.isEmpty());
            QCOMPARE(
                CellOf(ReadOnly(), QStringLiteral("B3")).value(QStringLiteral("value")).toString(),
                QString(length, u'x'));
            // The longest allowed text is saved whole, and nothing is shown.
            return;
        }
        QVERIFY(Workbooks().isEmpty());
        QVERIFY(m_opener.opened.isEmpty());
        QCOMPARE(shown.size(), 1);
        const QString text = shown.first().text;
        QVERIFY2(text.startsWith(QStringLiteral("Cell B3 (column \"Città\") could not be "
                                                "exported: ")) &&
                     text.contains(QStringLiteral("32767")) &&
                     text.endsWith(QStringLiteral("No workbook was saved.")),
                 qPrintable(text));
        QCOMPARE(shown.first().icon, QMessageBox::Critical);
        // The walk has ended here too.
        QVERIFY(!sample.table.ForwardWalk());
    }

    // A table larger than the walk holds at once: every record reaches the workbook, and the
    // dataset is back on its first record with every record readable again.
    void exportLargeTable()
    {
        Sample sample(0);
        // The table holds ids 1 to 3000.
        AddCities(sample, 3000);
        auto grid = ShownGrid(sample);
        grid->SetColumns({{QStringLiteral("id"), QStringLiteral("N"), 40, taRightJustify},
                          {QStringLiteral("name"), QStringLiteral("Città"), 80, taLeftJustify}});
        grid->DataExport(grid.get(), grid.get());
        // Back on record 1, with the walk ended.
        QCOMPARE(sample.table.RecNo(), 1);
        QVERIFY(!sample.table.ForwardWalk());
        const TField* name = sample.table.FieldByName(QStringLiteral("name"));
        QCOMPARE(name->AsString(), QStringLiteral("City 1"));
        // Record 2 can be read again after the export walked past it.
        QCOMPARE(sample.table.FieldValueAt(2, name), QVariant(QStringLiteral("City 2")));
        // Events are processed so the grid catches up before its first row is read.
        QCoreApplication::processEvents();
        QCOMPARE(grid->model()->index(0, 1).data().toString(), QStringLiteral("City 1"));
        const QJsonObject sheet = ReadOnly();
        // 3000 records plus the header row, with two columns each.
        QCOMPARE(sheet.value(QStringLiteral("cells")).toArray().size(), 2 * 3001);
        // Ids are checked at both ends and in between; id n is on sheet row n + 1.
        for (int id : {1, 256, 257, 1500, 2999, 3000})
            QCOMPARE(CellOf(sheet, QStringLiteral("B%1").arg(id + 1))
                         .value(QStringLiteral("value"))
                         .toString(),
                     QStringLiteral("City %1").arg(id));
    }

    // The desktop has no program for workbooks: the workbook stays saved in the documents
    // folder, and the click's error report says where.
    void noSpreadsheetProgram()
    {
        Sample sample(2);
        auto grid = ShownGrid(sample);
        grid->SetCanExport(true);
        // The replacement now reports failure. It is set back before any check, so a failed check
        // cannot leave it false for later tests.
        m_desktopHasProgram = false;
        Click(grid.get(), Qt::LeftButton, {}, Client(*grid, 3, 3));
        m_desktopHasProgram = true;
        const QStringList books = Workbooks();
        QCOMPARE(books.size(), 1);
        const auto shown = Feedback::ShownMessages();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.first().text.contains(m_documents.filePath(books.first())) &&
                     shown.first().text.contains(QStringLiteral("no program could open it")),
                 qPrintable(shown.first().text));
        QCOMPARE(shown.first().icon, QMessageBox::Critical);
    }

    // No workbook can be created (no documents folder can be made, and the home folder is no
    // folder): the click ends in the application's standard error report.
    void noWorkbookFolder()
    {
        Sample sample(1);
        auto grid = ShownGrid(sample);
        grid->SetCanExport(true);
        {
            // /dev/null is a file, so no folder below it can be made. HOME points below it too,
            // and both are restored before the message is checked.
            const DocumentsAt nowhere(QStringLiteral("/dev/null/Documenti"));
            const QByteArray home = qgetenv("HOME");
            qputenv("HOME", "/dev/null/home");
            Click(grid.get(), Qt::LeftButton, {}, Client(*grid, 3, 3));
            qputenv("HOME", home);
        }
        const auto shown = Feedback::ShownMessages();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.first().text.contains(QStringLiteral("/dev/null/home")),
                 qPrintable(shown.first().text));
        QCOMPARE(shown.first().icon, QMessageBox::Critical);
        // Nothing was opened.
        QVERIFY(m_opener.opened.isEmpty());
    }

    // The workbook cannot be written: the folder went away while the sheet filled, or the disk
    // is full (the workbook's temporary name leads to /dev/full). The click's error report
    // names the workbook and gives the system's reason.
    void exportWriteFailure_data()
    {
        QTest::addColumn<bool>("diskFull");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder removed") << false << "No such file or directory";
        QTest::newRow("disk full") << true << "No space left on device";
    }
    void exportWriteFailure()
    {
        QFETCH(bool, diskFull);
        QFETCH(QString, reason);
        Sample sample(3);
        auto grid = ShownGrid(sample);
        grid->SetCanExport(true);
        // A private parent folder, so removing Documenti touches nothing else.
        QTemporaryDir parent;
        const QString folder = parent.filePath(QStringLiteral("Documenti"));
        QVERIFY(QDir().mkpath(folder));
        // DocumentsAt restores the settings file when the test ends.
        const DocumentsAt documents(folder);
        if (diskFull) {
            QVERIFY2(QFileInfo::exists(QStringLiteral("/dev/full")), "this test needs /dev/full");
            const QDateTime now = QDateTime::currentDateTime();
            // One link for each second from 2 before to 60 after now, 63 in all, so whichever
            // timed temporary name the export picks leads to /dev/full.
            for (int s = -2; s <= 60; ++s)
                QVERIFY(QFile::link(
                    QStringLiteral("/dev/full"),
                    QDir(folder).filePath(
                        QStringLiteral(".Documento %1.xlsx.part")
                            .arg(now.addSecs(s).toString(QStringLiteral("yyyy-MM-dd hh-mm-ss"))))));
        } else {
            grid->OnCellExport = [&](QObject*, QVariant, int&, int&, QString&, QString&) {
                // Removes the folder while the sheet is still filling, so saving finds it gone.
                QDir(folder).removeRecursively();
            };
        }
        Click(grid.get(), Qt::LeftButton, {}, Client(*grid, 3, 3));
        const auto shown = Feedback::ShownMessages();
        QCOMPARE(shown.size(), 1);
        // The workbook's full name holds its time, so only its start within the folder is checked.
        QVERIFY2(shown.first().text.contains(folder + QStringLiteral("/Documento ")) &&
                     shown.first().text.contains(reason),
                 qPrintable(shown.first().text));
        QVERIFY(m_opener.opened.isEmpty());
        // NoSymLinks leaves out the /dev/full links, so the list shows whether any real file was
        // left.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks),
                 QStringList());
    }

    // Tick cells: which values draw a tick, an empty cell or their letter.
    void ticks()
    {
        Sample sample(5);
        auto grid = ShownGrid(sample);
        grid->SetColumns({{QStringLiteral("active"), QStringLiteral("A"), 40, taLeftJustify},
                          {QStringLiteral("code"), QStringLiteral("C"), 40, taLeftJustify}});
        sample.table.Last(); // the selected row is the last (S), the others are not
        QCoreApplication::processEvents();
        const QColor darkRed(128, 0, 0);
        const QColor white(255, 255, 255);
        // Turns a model index into grid coordinates, where grab draws it.
        auto cell = [&](int row, int column) {
            const QRect rect = grid->visualRect(grid->model()->index(row, column));
            return QRect(grid->viewport()->mapTo(grid.get(), rect.topLeft()), rect.size());
        };
        // The tick mask is 16 pixels wide, centred across the cell and starting one pixel below
        // its top.
        auto tickPixel = [&](const QImage& image, const QRect& rect) {
            // Row 7, column 4 of the mask.
            return image.pixelColor(rect.left() + (rect.width() - 16) / 2 + 4, rect.top() + 1 + 7);
        };
        // Any pixel inside the cell's border that differs from its top-left inner pixel counts as
        // ink.
        auto inked = [&](const QImage& image, const QRect& rect) {
            const QColor background = image.pixelColor(rect.left() + 1, rect.top() + 1);
            for (int y = rect.top() + 1; y < rect.bottom() - 1; ++y)
                for (int x = rect.left() + 1; x < rect.right() - 1; ++x)
                    if (image.pixelColor(x, y) != background)
                        return true;
            return false;
        };
        QImage image = grid->grab().toImage();
        QCOMPARE(tickPixel(image, cell(0, 0)), darkRed);  // S
        QVERIFY(!inked(image, cell(1, 0)));               // N: empty
        QVERIFY(inked(image, cell(2, 0)));                // X: its letter
        QVERIFY(!inked(image, cell(3, 0)));               // no value: nothing
        QCOMPARE(tickPixel(image, cell(4, 0)), white);    // S, selected
        QVERIFY(tickPixel(image, cell(0, 1)) != darkRed); // two characters: the letter
        QVERIFY(inked(image, cell(0, 1)));

        // While the dataset is edited every such cell shows its letter.
        sample.table.Edit();
        image = grid->grab().toImage();
        QVERIFY(tickPixel(image, cell(0, 0)) != darkRed);
        QVERIFY(inked(image, cell(1, 0)));
        sample.table.Cancel();

        grid->SetShowChecked(false);
        image = grid->grab().toImage();
        // With ShowChecked off, the S cell shows no tick.
        QVERIFY(tickPixel(image, cell(0, 0)) != darkRed);
        grid->SetShowChecked(true);

        // Other yes and no values.
        grid->SetValueChecked(QStringLiteral("X"));
        grid->SetValueUnchecked(QStringLiteral("S"));
        image = grid->grab().toImage();
        // Now X draws the tick, S is the no value and shows nothing, and N, which is neither,
        // shows its letter.
        QCOMPARE(tickPixel(image, cell(2, 0)), darkRed);
        QVERIFY(!inked(image, cell(0, 0)));
        QVERIFY(inked(image, cell(1, 0)));
    }

    // The grid reads rows as they come into view, not the whole table.
    void largeTableOpensLazily()
    {
        Sample sample(0);
        AddCities(sample, 100000);
        auto grid = ShownGrid(sample);
        // After opening, both the model and the table hold fewer than 1000 of the 100000 rows.
        QVERIFY(grid->model()->rowCount() < 1000);
        QVERIFY(sample.table.FetchedCount() < 1000);
        grid->scrollToBottom();
        QCoreApplication::processEvents();
        // Scrolling fetches more rows but stays under 2000.
        QVERIFY(grid->model()->rowCount() < 2000);
        sample.table.Last();
        QCoreApplication::processEvents();
        // Going to the last record makes the model hold every row and selects the last one, index
        // 99999.
        QCOMPARE(grid->model()->rowCount(), 100000);
        QCOMPARE(grid->currentIndex().row(), 99999);
    }

    // Moving in the grid moves the dataset, and the other way round.
    void followsTheCursor()
    {
        Sample sample(5);
        auto grid = ShownGrid(sample);
        // From record 1, MoveBy(2) reaches record 3, which is grid row 2 because grid rows count
        // from 0.
        sample.table.MoveBy(2);
        QCoreApplication::processEvents();
        QCOMPARE(grid->currentIndex().row(), 2);
        grid->setCurrentIndex(grid->model()->index(4, 0));
        // Selecting row 4 in the grid puts the dataset on record 5.
        QCOMPARE(sample.table.RecNo(), 5);
    }
};

NEBULIFT_TEST_MAIN(TestMyDBGrid)
#include "tst_mydbgrid.moc"
