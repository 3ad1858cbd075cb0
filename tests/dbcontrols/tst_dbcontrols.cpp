// The data-aware controls against real databases (a SQLite file and a private PostgreSQL
// server): the table-filled combo box, the data-aware edit, the lookup combo box and the
// type-ahead lookup edit.

#include "controls/MyComboBox.h"
#include "data/DBTables.h"
#include "data/DataSource.h"
#include "dbcontrols/DatabaseSource.h"
#include "dbcontrols/EditLookupComboBox.h"
#include "dbcontrols/MyDBEdit.h"
#include "dbcontrols/MyDBLookupComboBox.h"
#include "tests/controls/ControlsTest.h"
#include "tests/support/Checks.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TestMain.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QVBoxLayout>

using TestSupport::ErrorOf;
using TestSupport::TestDatabases;

namespace {

// A database name no database is open under: a load that asked it would fail.
TDatabase& NoDatabase()
{
    // One static database is shared by every caller; its name is set again on each call.
    static TDatabase none;
    none.SetDatabaseName(QStringLiteral("NeverOpened"));
    return none;
}

// A top-level window with a vertical layout; widgets made by add() are children of the window, and
// the line edit other gives focus somewhere to go when a control must lose it.
struct Form
{
    QWidget window;
    QVBoxLayout* layout = new QVBoxLayout(&window);
    QLineEdit* other = new QLineEdit(&window);

    template <class T> T* add()
    {
        auto* w = new T(&window);
        layout->addWidget(w);
        return w;
    }
    void show()
    {
        // other is added here, after every add() call, so it comes last in the layout.
        layout->addWidget(other);
        window.show();
        window.activateWindow();
        // The focus-driven checks need the window active, so the test fails here if it never
        // becomes active.
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }
    // Moving focus with the Tab reason makes the control lose focus as when the user tabs out;
    // with no argument focus goes to other.
    void leaveTo(QWidget* w = nullptr) { (w ? w : other)->setFocus(Qt::TabFocusReason); }
};

// People (the data) with a lookup into cities, bound as the forms of an application are.
struct Bound
{
    TTable cities;
    TTable people;
    TDataSource citySource;
    TDataSource peopleSource;
    // Set in the constructor to the lookup field that shows a city name for people.city_id.
    TField* cityLookup = nullptr;

    explicit Bound(TDatabase& db)
    {
        // The sample tables are recreated first, so each test starts from the same rows whatever
        // earlier tests wrote.
        TestDatabases::createSample(db);
        cities.SetDatabase(db);
        cities.SetTableName(QStringLiteral("cities"));
        people.SetDatabase(db);
        people.SetTableName(QStringLiteral("people"));
        // The lookup field is added before people is opened; it maps city_id to cities.id and
        // shows cities.name.
        cityLookup = people.AddLookupField(QStringLiteral("city"), QStringLiteral("city_id"),
                                           &cities, QStringLiteral("id"), QStringLiteral("name"));
        citySource.SetDataSet(&cities);
        peopleSource.SetDataSet(&people);
        cities.Open();
        people.Open();
    }
};

} // namespace

class TestDBControls : public QObject
{
    Q_OBJECT

private:
    // Holds one database per driver, opened in initTestCase.
    TestDatabases dbs;

    TDatabase& db()
    {
        // The driver comes from the current data row, so db() can only be called in slots whose
        // data has a "driver" column.
        QFETCH(QString, driver);
        return dbs.get(driver);
    }

    static void fillTags(TDatabase& db, int distinct)
    {
        // tags is dropped and recreated on each call, so no rows from an earlier call remain.
        QStringList statements{QStringLiteral("drop table if exists tags"),
                               QStringLiteral("create table tags (id integer primary key, "
                                              "tag varchar(20))")};
        // Inserted out of order and twice each, so that order and distinct are the query's.
        int id = 0;
        // For distinct = 3 this inserts tag03, tag02, tag01 and then the same three again, with
        // ids 1 to 6; the two-digit padding makes text order match number order.
        for (int round = 0; round < 2; ++round)
            for (int i = distinct; i >= 1; --i)
                statements << QStringLiteral("insert into tags values (%1, 'tag%2')")
                                  .arg(++id)
                                  .arg(i, 2, 10, QChar(u'0'));
        TestDatabases::exec(db, statements);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // If the databases cannot be opened the whole run stops with their error text.
        QVERIFY2(dbs.open(), qPrintable(dbs.errorString()));
        // The Italian locale is set for every test; expected texts below such as 1287,36 and
        // 21/04/0753 are written for it.
        TStringCaps::SetLocaleOverride(QLocale(QLocale::Italian, QLocale::Italy));
    }
    // Removing the override gives later code the normal locale back.
    void cleanupTestCase() { TStringCaps::SetLocaleOverride(std::nullopt); }

    // ---- the table-filled combo box

    void loadFromTableGuards()
    {
        TMyComboBox combo;
        combo.addItem(QStringLiteral("kept"));
        combo.setMaxVisibleItems(7);
        // Neither asks the database (which is not even open).
        combo.LoadFromTable(TDatabaseSource(NoDatabase()), QStringLiteral("tags"), QString(), {});
        combo.LoadFromTable(TDatabaseSource(NoDatabase()), QString(), QStringLiteral("tag"), {});
        // Neither call changed the items or the drop-down size.
        QCOMPARE(combo.count(), 1);
        QCOMPARE(combo.maxVisibleItems(), 7);
        // With both names given the load does ask NoDatabase, which is not open, so it must raise
        // an error.
        QVERIFY(!ErrorOf([&] {
                     combo.LoadFromTable(TDatabaseSource(NoDatabase()), QStringLiteral("tags"),
                                         QStringLiteral("tag"), {});
                 }).isEmpty());
    }

    void loadFromTable_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<int>("distinct");
        QTest::addColumn<int>("loads");
        QTest::addColumn<int>("expectedItems");
        QTest::addColumn<int>("expectedDropDown");
        for (const QString& driver : {TestSupport::SqliteDriver, TestSupport::PgDriver}) {
            // Columns: distinct values in tags, number of loads, items expected (the kept item
            // plus each load's values) and maxVisibleItems expected.
            QTest::addRow("%s ten values", qPrintable(driver)) << driver << 10 << 1 << 11 << 10;
            // Forty values leave maxVisibleItems at the 17 the slot sets, while ten and
            // twenty-five set it to the count.
            QTest::addRow("%s forty values", qPrintable(driver)) << driver << 40 << 1 << 41 << 17;
            QTest::addRow("%s twenty-five values", qPrintable(driver))
                << driver << 25 << 1 << 26 << 25;
            // An empty answer adds nothing but still sets maxVisibleItems, to 0.
            QTest::addRow("%s empty answer", qPrintable(driver)) << driver << 0 << 1 << 1 << 0;
            // Each load appends rather than replaces: 1 + 3 + 3 = 7 items, and the drop-down size
            // is the last load's 3.
            QTest::addRow("%s loaded twice", qPrintable(driver)) << driver << 3 << 2 << 7 << 3;
        }
    }
    void loadFromTable()
    {
        QFETCH(int, distinct);
        QFETCH(int, loads);
        QFETCH(int, expectedItems);
        QFETCH(int, expectedDropDown);
        TDatabase& database = db();
        fillTags(database, distinct);
        TMyComboBox combo;
        combo.addItem(QStringLiteral("first"));
        // An item is selected first so the -1 check below shows that loading clears the selection.
        combo.setCurrentIndex(0);
        combo.setMaxVisibleItems(17);
        for (int i = 0; i < loads; ++i)
            combo.LoadFromTable(TDatabaseSource(database), QStringLiteral("tags"),
                                QStringLiteral("tag"), {});
        QCOMPARE(combo.count(), expectedItems);
        QCOMPARE(combo.itemText(0), QStringLiteral("first"));
        if (distinct > 0) {
            // tag01 comes first though it was inserted last, and each value appears once though
            // inserted twice, so the query sorts and removes duplicates.
            QCOMPARE(combo.itemText(1), QStringLiteral("tag01"));
            QCOMPARE(combo.itemText(distinct),
                     QStringLiteral("tag%1").arg(distinct, 2, 10, QChar(u'0')));
        }
        QCOMPARE(combo.currentIndex(), -1);
        QCOMPARE(combo.maxVisibleItems(), expectedDropDown);
    }

    void loadFromTableWithSqlText_data() { TestSupport::AddDriverRows(); }
    void loadFromTableWithSqlText()
    {
        TDatabase& database = db();
        TestDatabases::createSample(database);
        TMyComboBox combo;
        // The calling code's query runs as it is; TableName is not needed then.
        combo.LoadFromTable(TDatabaseSource(database), QString(), QStringLiteral("surname"),
                            QStringLiteral("select surname from people where city_id is not null "
                                           "order by id desc"));
        // Three people have a city; "order by id desc" puts Verdi first, then Dell'Acqua.
        QCOMPARE(combo.count(), 3);
        QCOMPARE(combo.itemText(0), QStringLiteral("Verdi"));
        QCOMPARE(combo.itemText(1), QStringLiteral("Dell'Acqua"));
        // A result field the answer does not have is an error.
        const QString error = ErrorOf([&] {
            combo.LoadFromTable(TDatabaseSource(database), QString(), QStringLiteral("name"),
                                QStringLiteral("select surname from people"));
        });
        // The error names the result field the answer lacks.
        QVERIFY2(error.contains(QLatin1String("Field \"name\" not found")), qPrintable(error));
    }

    void loadCodiceFromTable_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("returnField");
        QTest::addColumn<QVariant>("expected");
        for (const QString& driver : {TestSupport::SqliteDriver, TestSupport::PgDriver}) {
            // Each row: the text put in the combo's edit, the field returned from the people row
            // whose surname equals it, and the expected value, null for none.
            QTest::addRow("%s plain", qPrintable(driver)) << driver << "Rossi"
                                                          << "id" << QVariant(qint64(1));
            QTest::addRow("%s apostrophe", qPrintable(driver)) << driver << "Dell'Acqua"
                                                               << "id" << QVariant(qint64(2));
            QTest::addRow("%s text result", qPrintable(driver))
                << driver << "Dell'Acqua"
                << "city_code" << QVariant(QStringLiteral("TO"));
            // No row with that surname and a null in the found row both give a null QVariant.
            QTest::addRow("%s no matching row", qPrintable(driver)) << driver << "Nessuno"
                                                                    << "id" << QVariant();
            QTest::addRow("%s null in the row", qPrintable(driver)) << driver << "Bianchi"
                                                                    << "city_id" << QVariant();
            // The quotes in the text are matched as part of a surname, so no row is found.
            QTest::addRow("%s quote trick stays a value", qPrintable(driver))
                << driver << "x' or '1'='1"
                << "id" << QVariant();
        }
    }
    void loadCodiceFromTable()
    {
        QFETCH(QString, text);
        QFETCH(QString, returnField);
        QFETCH(QVariant, expected);
        TDatabase& database = db();
        TestDatabases::createSample(database);
        TMyComboBox combo;
        // LoadCodiceFromTable takes the text to match from the combo's edit text.
        combo.setEditText(text);
        const QVariant value =
            combo.LoadCodiceFromTable(TDatabaseSource(database), QStringLiteral("people"),
                                      QStringLiteral("surname"), returnField, {});
        // Null-ness is compared first and values as text, so the check does not depend on the
        // QVariant type each driver returns.
        QCOMPARE(value.isNull(), expected.isNull());
        if (!expected.isNull())
            QCOMPARE(value.toString(), expected.toString());
    }

    void loadCodiceWithoutLookup()
    {
        TMyComboBox combo;
        // An empty text, or any empty name, returns 0 without asking the database.
        QCOMPARE(combo.LoadCodiceFromTable(TDatabaseSource(NoDatabase()), QStringLiteral("people"),
                                           QStringLiteral("surname"), QStringLiteral("id"), {}),
                 QVariant(0));
        // The edit text is set now, so the next two calls reach the empty-name guards rather than
        // the empty-text one.
        combo.setEditText(QStringLiteral("Rossi"));
        QCOMPARE(combo.LoadCodiceFromTable(TDatabaseSource(NoDatabase()), QString(),
                                           QStringLiteral("surname"), QStringLiteral("id"), {}),
                 QVariant(0));
        // These guards return 0, whereas a lookup that finds no row gives a null QVariant.
        QCOMPARE(combo.LoadCodiceFromTable(TDatabaseSource(NoDatabase()), QStringLiteral("people"),
                                           QStringLiteral("surname"), QString(), {}),
                 QVariant(0));
    }

    // Names are written into the SQL text, so anything but a plain name is refused before a
    // statement runs; database errors name what failed.
    void loadErrors_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<bool>("codice");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        for (const QString& driver : {TestSupport::SqliteDriver, TestSupport::PgDriver}) {
            // A table name with a statement after it is refused with a message quoting the name.
            QTest::addRow("%s statement as table", qPrintable(driver))
                << driver << false << "people; drop table people"
                << "surname"
                << "The table name \"people; drop table people\" is not a plain name";
            QTest::addRow("%s clause as field", qPrintable(driver))
                << driver << false << "people"
                << "surname from people; drop table people --"
                << "is not a plain name";
            QTest::addRow("%s clause as match field", qPrintable(driver))
                << driver << true << "people"
                << "surname = surname or 1 = 1 --"
                << "is not a plain name";
            // A plain name the database lacks reaches the driver, and its error follows the
            // "Cannot open the query: " prefix.
            QTest::addRow("%s missing table", qPrintable(driver)) << driver << false << "nosuch"
                                                                  << "surname"
                                                                  << "Cannot open the query: ";
            QTest::addRow("%s missing field", qPrintable(driver)) << driver << true << "people"
                                                                  << "nosuch"
                                                                  << "Cannot open the query: ";
        }
    }
    void loadErrors()
    {
        QFETCH(QString, driver);
        QFETCH(bool, codice);
        QFETCH(QString, table);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        TDatabase& database = db();
        TestDatabases::createSample(database);
        TMyComboBox combo;
        // A text is set so LoadCodiceFromTable gets past its empty-text guard and reaches the name
        // checks.
        combo.setEditText(QStringLiteral("Rossi"));
        const QString error = ErrorOf([&] {
            // codice picks which of the two loads runs with the row's names.
            if (codice)
                combo.LoadCodiceFromTable(TDatabaseSource(database), table, field,
                                          QStringLiteral("id"), {});
            else
                combo.LoadFromTable(TDatabaseSource(database), table, field, {});
        });
        QVERIFY2(error.contains(expected), qPrintable(error));
        // The error text must not include the PostgreSQL server's password.
        QVERIFY(!error.contains(dbs.pg().password()));
        // Four people remain, so nothing in the refused names ran as SQL.
        QCOMPARE(
            TestDatabases::scalar(database, QStringLiteral("select count(*) from people")).toInt(),
            4);
    }

    // ---- the data-aware edit

    void dbEditFollowsAndWrites_data() { TestSupport::AddDriverRows(); }
    void dbEditFollowsAndWrites()
    {
        Bound data(db());
        Form form;
        auto* edit = form.add<TMyDBEdit>();
        edit->SetDataSource(&data.peopleSource);
        edit->SetDataField(QStringLiteral("surname"));
        form.show();
        // The edit shows the first record at once, with a maximum length of 40 for the surname
        // field.
        QCOMPARE(edit->text(), QStringLiteral("Rossi"));
        QCOMPARE(edit->maxLength(), 40);
        // Moving the dataset to the next record updates the text.
        data.people.Next();
        QCOMPARE(edit->text(), QStringLiteral("Dell'Acqua"));

        // Typing puts the dataset into edit state; leaving writes the field.
        edit->setFocus();
        QSignalSpy changed(edit, &TMyDBEdit::OnChange);
        // end(false) puts the cursor at the end without selecting, so the typed text is appended.
        edit->end(false);
        TypeText(edit, QStringLiteral("-Orto"));
        QCOMPARE(data.people.State(), dsEdit);
        QVERIFY(edit->Modified());
        // OnChange fires once per typed character, five for "-Orto", while the field itself keeps
        // its old value until focus leaves.
        QCOMPARE(changed.count(), 5);
        QCOMPARE(data.people.FieldByName(QStringLiteral("surname"))->AsString(),
                 QStringLiteral("Dell'Acqua"));
        form.leaveTo();
        QCOMPARE(data.people.FieldByName(QStringLiteral("surname"))->AsString(),
                 QStringLiteral("Dell'Acqua-Orto"));
        // Leaving writes the field but does not post, so the dataset stays in edit state.
        QCOMPARE(data.people.State(), dsEdit);
        data.people.Post();
        // The post reaches the database row with id 2.
        QCOMPARE(
            TestDatabases::scalar(db(), QStringLiteral("select surname from people where id = 2")),
            QVariant(QStringLiteral("Dell'Acqua-Orto")));

        // Escape brings the field's value back.
        edit->setFocus();
        TypeText(edit, QStringLiteral("zz"));
        // Escape brings back the field's text; typing had put the dataset in edit state again,
        // hence the Cancel.
        QTest::keyClick(edit, Qt::Key_Escape);
        QCOMPARE(edit->text(), QStringLiteral("Dell'Acqua-Orto"));
        data.people.Cancel();

        // A post picks up text not yet written, as when the user posts without leaving.
        edit->setFocus();
        edit->selectAll();
        TypeText(edit, QStringLiteral("Neri"));
        // The post comes while the edit still has focus; the typed "Neri" is written before it
        // goes to the database.
        data.people.Post();
        QCOMPARE(
            TestDatabases::scalar(db(), QStringLiteral("select surname from people where id = 2")),
            QVariant(QStringLiteral("Neri")));
    }

    void dbEditDateChange_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("counts");
        // With the date filter a text counts from the second separator on, except when just one
        // year digit follows it; the empty text counts too.
        QTest::newRow("day and month") << "12/03" << false;
        QTest::newRow("second separator") << "12/03/" << true;
        QTest::newRow("one year digit") << "12/03/2" << false;
        QTest::newRow("two year digits") << "12/03/20" << true;
        QTest::newRow("whole date") << "12/03/2012" << true;
        QTest::newRow("one separator") << "12/" << false;
        QTest::newRow("empty") << "" << true;
    }
    void dbEditDateChange()
    {
        QFETCH(QString, text);
        QFETCH(bool, counts);
        // Only SQLite is used here, so this slot's data needs no driver column.
        Bound data(dbs.get(TestSupport::SqliteDriver));
        TMyDBEdit edit;
        edit.SetCharFilter(chDate);
        edit.SetDataSource(&data.citySource);
        edit.SetDataField(QStringLiteral("founded"));
        // The stored date shows as day/month/year with four year digits, 0753 included.
        QCOMPARE(edit.text(), QStringLiteral("21/04/0753"));
        QSignalSpy changed(&edit, &TMyDBEdit::OnChange);
        // setText runs with no window shown and no focus; only the text change is checked.
        edit.setText(text);
        QCOMPARE(changed.count(), counts ? 1 : 0);
        QCOMPARE(edit.Modified(), counts);
    }

    void dbEditDateAndNumbers_data() { TestSupport::AddDriverRows(); }
    void dbEditDateAndNumbers()
    {
        Bound data(db());
        Form form;
        auto* founded = form.add<TMyDBEdit>();
        founded->SetCharFilter(chDate);
        // With the date aid and dt2000, typing 120312 gives 12/03/2012: the two-digit year 12
        // becomes 2012.
        founded->SetDateAge(dt2000);
        founded->SetDataSource(&data.citySource);
        founded->SetDataField(QStringLiteral("founded"));
        auto* population = form.add<TMyDBEdit>();
        population->SetCharFilter(chNumber);
        // 999999 is the largest value this edit accepts, and the 1000000 typed below goes past it.
        population->SetMaxValue(999999);
        population->SetDataSource(&data.citySource);
        population->SetDataField(QStringLiteral("population"));
        auto* area = form.add<TMyDBEdit>();
        area->SetDataSource(&data.citySource);
        area->SetDataField(QStringLiteral("area"));
        form.show();
        // The float field shows with the Italian decimal comma.
        QCOMPARE(area->text(), QStringLiteral("1287,36"));

        // The date aid types the date; leaving stores it.
        founded->setFocus();
        founded->selectAll();
        TypeText(founded, QStringLiteral("120312"));
        QCOMPARE(founded->text(), QStringLiteral("12/03/2012"));
        // Leaving founded for area writes the date before area is typed into.
        form.leaveTo(area);
        area->selectAll();
        // "3,5" is read with the decimal comma as 3.5.
        TypeText(area, QStringLiteral("3,5"));
        form.leaveTo();
        // The post stores both fields changed above.
        data.cities.Post();
        QCOMPARE(data.cities.FieldByName(QStringLiteral("founded"))->AsDateTime().date(),
                 QDate(2012, 3, 12));
        QCOMPARE(data.cities.FieldByName(QStringLiteral("area"))->AsFloat(), 3.5);

        // Invalid data is not written: leaving beeps and takes the focus back, a post says why.
        BeepCounter beeps;
        population->setFocus();
        population->selectAll();
        TypeText(population, QStringLiteral("1000000"));
        // Leaving with a value over the maximum beeps once and gives the focus back later, hence
        // QTRY_COMPARE.
        form.leaveTo();
        QCOMPARE(beeps.count(), 1);
        QTRY_COMPARE(QApplication::focusWidget(), population);
        // The field keeps its stored 2750000.
        QCOMPARE(data.cities.FieldByName(QStringLiteral("population"))->AsInteger(), 2750000);
        // The post now fails with an error naming the field, and the dataset stays in edit state.
        const QString error = ErrorOf([&] { data.cities.Post(); });
        QVERIFY2(error.contains(QLatin1String("\"population\"")), qPrintable(error));
        QCOMPARE(data.cities.State(), dsEdit);
        // Cancel drops the pending change, and the edit shows the stored value again.
        data.cities.Cancel();
        QCOMPARE(population->text(), QStringLiteral("2750000"));
    }

    void dbEditReadOnlyDataSet()
    {
        TDatabase& database = dbs.get(TestSupport::SqliteDriver);
        TestDatabases::createSample(database);
        // A TQuery over a select is the dataset here, and typing into its edit must change neither
        // text nor state.
        TQuery query;
        query.SetDatabase(database);
        query.SetSQL(QStringLiteral("select surname from people order by id"));
        TDataSource source;
        source.SetDataSet(&query);
        query.Open();
        Form form;
        auto* edit = form.add<TMyDBEdit>();
        edit->SetDataSource(&source);
        edit->SetDataField(QStringLiteral("surname"));
        form.show();
        edit->setFocus();
        TypeText(edit, QStringLiteral("x"));
        // The typed "x" is refused: the text stays and the query stays in browse state.
        QCOMPARE(edit->text(), QStringLiteral("Rossi"));
        QCOMPARE(query.State(), dsBrowse);
        // Without a field (closed dataset) it shows nothing.
        query.Close();
        QCOMPARE(edit->text(), QString());
    }

    void dbEditCustomiseGesture_data() { AddCustomiseGestureRows(); }
    void dbEditCustomiseGesture()
    {
        // Rows come from AddCustomiseGestureRows: whether customising is allowed, whether a
        // handler is connected, the click's modifiers and whether the handler should run.
        QFETCH(bool, canCustomize);
        QFETCH(bool, connected);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, customised);
        TMyDBEdit edit;
        edit.SetCanCustomize(canCustomize);
        int customisations = 0;
        if (connected)
            connect(&edit, &TMyDBEdit::OnCustomizeDBEdit, &edit,
                    [&](QObject* Sender, TMyDBEdit* Edt) {
                        // The signal passes the edit both as sender and as the edit to customise.
                        QCOMPARE(Sender, &edit);
                        QCOMPARE(Edt, &edit);
                        ++customisations;
                    });
        edit.show();
        // One left click with the row's modifiers; the count then tells whether OnCustomizeDBEdit
        // fired.
        QTest::mouseClick(&edit, Qt::LeftButton, modifiers);
        QCOMPARE(customisations, customised ? 1 : 0);
    }

    // ---- the lookup combo box and the type-ahead lookup edit

    void lookupComboBox_data() { TestSupport::AddDriverRows(); }
    void lookupComboBox()
    {
        Bound data(db());
        // Through a lookup field: the field's own definition.
        TMyDBLookupComboBox byLookup;
        // Bound only to a lookup field, the combo takes its list from that field's definition: the
        // three cities.
        byLookup.SetDataSource(&data.peopleSource);
        byLookup.SetDataField(QStringLiteral("city"));
        QCOMPARE(byLookup.count(), 3);
        QCOMPARE(byLookup.currentText(), QStringLiteral("Roma"));
        // Through a data field and a list source.
        TMyDBLookupComboBox byList;
        byList.SetDataSource(&data.peopleSource);
        byList.SetDataField(QStringLiteral("city_code"));
        // Bound to city_code with a list source, the list is keyed by code and shows the second
        // list field, name.
        byList.SetListSource(&data.citySource);
        byList.SetKeyField(QStringLiteral("code"));
        byList.SetListField(QStringLiteral("code;name"));
        byList.SetListFieldIndex(1);
        QCOMPARE(byList.currentText(), QStringLiteral("Roma"));
        // Binding alone leaves ValueFound false.
        QVERIFY(!byList.ValueFound);

        // Both combos follow the dataset to the next record.
        data.people.Next();
        QCOMPARE(byLookup.currentText(), QStringLiteral("Torino"));
        QCOMPARE(byList.currentText(), QStringLiteral("Torino"));
        // The third person has no city, so the lookup combo selects nothing.
        data.people.Next();
        QCOMPARE(byLookup.currentIndex(), -1);

        // Choosing writes the key and starts editing.
        Q_EMIT byLookup.activated(1);
        // Choosing index 1 put the dataset in edit state and wrote that city's id, 2, shown as
        // Rovigo.
        QCOMPARE(data.people.State(), dsEdit);
        QCOMPARE(data.people.FieldByName(QStringLiteral("city_id"))->AsInteger(), 2);
        QCOMPARE(byLookup.currentText(), QStringLiteral("Rovigo"));
        // Index 2 of byList is Torino, whose code TO is written into city_code.
        Q_EMIT byList.activated(2);
        QCOMPARE(data.people.FieldByName(QStringLiteral("city_code"))->AsString(),
                 QStringLiteral("TO"));
        data.people.Post();
        // The post stores the chosen key for person id 3.
        QCOMPARE(
            TestDatabases::scalar(db(), QStringLiteral("select city_id from people where id = 3"))
                .toInt(),
            2);
    }

    // A key held as text on one side and as a whole number on the other still shows its city.
    void lookupComboBoxAcrossKeyTypes_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("dataField");
        QTest::addColumn<QString>("keyField");
        QTest::addColumn<QString>("surname");
        for (const QString& driver : {TestSupport::SqliteDriver, TestSupport::PgDriver}) {
            // Rossi's city_code is set to the text '3', which must match the whole-number id 3 of
            // Torino.
            QTest::addRow("%s text key, whole-number list key", qPrintable(driver))
                << driver << "update people set city_code = '3' where id = 1"
                << "city_code"
                << "id"
                << "Rossi";
            // Torino's code is set to '2', which must match the whole number in Verdi's city_id.
            QTest::addRow("%s whole-number key, text list key", qPrintable(driver))
                << driver << "update cities set code = '2' where id = 3"
                << "city_id"
                << "code"
                << "Verdi";
        }
    }
    void lookupComboBoxAcrossKeyTypes()
    {
        QFETCH(QString, change);
        QFETCH(QString, dataField);
        QFETCH(QString, keyField);
        QFETCH(QString, surname);
        TDatabase& database = db();
        Bound data(database);
        TestDatabases::exec(database, {change});
        // Both tables are refreshed so their rows show the change the statement made.
        data.cities.Refresh();
        data.people.Refresh();
        TMyDBLookupComboBox combo;
        combo.SetDataSource(&data.peopleSource);
        combo.SetDataField(dataField);
        combo.SetListSource(&data.citySource);
        combo.SetKeyField(keyField);
        combo.SetListField(QStringLiteral("name"));
        // Locate moves people to the row with that surname, and the combo follows it.
        QVERIFY(data.people.Locate(QStringLiteral("surname"), surname));
        QCOMPARE(combo.currentText(), QStringLiteral("Torino"));
    }

    // Roma, Rovigo, Torino, paired through a text data field.
    void lookupEditTypeAhead_data() { TestSupport::AddDriverRows(); }
    void lookupEditTypeAhead()
    {
        Bound data(db());
        Form form;
        auto* combo = form.add<TMyDBLookupComboBox>();
        combo->SetDataSource(&data.peopleSource);
        combo->SetDataField(QStringLiteral("city_code"));
        combo->SetListSource(&data.citySource);
        combo->SetKeyField(QStringLiteral("code"));
        combo->SetListField(QStringLiteral("name"));
        auto* edit = form.add<TEditLookupComboBox>();
        // ExactListValue is off by default.
        QVERIFY(!edit->ExactListValue());
        // Pairing takes the lookup dataset and field names from the combo: the cities, code as
        // key, and name both as result and as the text matched.
        edit->SetDBCombo(combo);
        QCOMPARE(edit->LookupDataSet(), &data.cities);
        QCOMPARE(edit->KeyFieldName(), QStringLiteral("code"));
        QCOMPARE(edit->ResultFieldName(), QStringLiteral("name"));
        QCOMPARE(edit->LookupKeyName(), QStringLiteral("name"));
        form.show();
        // The edits below go to Bianchi's record.
        data.people.Locate(QStringLiteral("surname"), QStringLiteral("Bianchi"));
        edit->setFocus();

        // Typing "r" completes to Roma; the cursor stays after the typed letter and the completed
        // part is not selected.
        TypeText(edit, QStringLiteral("r"));
        QCOMPARE(edit->currentText(), QStringLiteral("Roma"));
        QCOMPARE(edit->lineEdit()->cursorPosition(), 1);
        QVERIFY(!edit->lineEdit()->hasSelectedText());
        // A match sets the paired combo's ValueFound.
        QVERIFY(combo->ValueFound);
        // "ov" follows "r", so the completion moves to Rovigo with the cursor after "Rov".
        TypeText(edit, QStringLiteral("ov"));
        QCOMPARE(edit->currentText(), QStringLiteral("Rovigo"));
        QCOMPARE(edit->lineEdit()->cursorPosition(), 3);

        // Leaving after a match writes the matched key and leaves the dataset editing.
        form.leaveTo();
        // Leaving writes Rovigo's code, RO, without posting.
        QCOMPARE(data.people.State(), dsEdit);
        QCOMPARE(data.people.FieldByName(QStringLiteral("city_code"))->AsString(),
                 QStringLiteral("RO"));
        data.people.Post();

        // No match: «Rox», nothing found, and leaving changes no data.
        edit->setFocus();
        // The text is cleared so typing starts afresh.
        edit->setEditText(QString());
        TypeText(edit, QStringLiteral("Ro"));
        QCOMPARE(edit->currentText(), QStringLiteral("Roma"));
        TypeText(edit, QStringLiteral("x"));
        QCOMPARE(edit->currentText(), QStringLiteral("Rox"));
        // With no city starting with "Rox" the text stays as typed and ValueFound turns false.
        QVERIFY(!combo->ValueFound);
        form.leaveTo();
        // Leaving without a match neither starts editing nor changes city_code, which keeps the
        // posted RO.
        QCOMPARE(data.people.State(), dsBrowse);
        QCOMPARE(data.people.FieldByName(QStringLiteral("city_code"))->AsString(),
                 QStringLiteral("RO"));

        // Clearing the text after a match clears the field.
        edit->setFocus();
        edit->lineEdit()->selectAll();
        TypeText(edit, QStringLiteral("t"));
        QCOMPARE(edit->currentText(), QStringLiteral("Torino"));
        edit->lineEdit()->selectAll();
        // Backspace over the whole selected text empties it.
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(edit->currentText(), QString());
        form.leaveTo();
        QCOMPARE(data.people.State(), dsEdit);
        // Leaving with an empty text after a match sets city_code to null, and the post stores the
        // null.
        QVERIFY(data.people.FieldByName(QStringLiteral("city_code"))->IsNull());
        data.people.Post();
        QVERIFY(
            TestDatabases::scalar(db(), QStringLiteral("select city_code from people where id = 3"))
                .isNull());
    }

    void lookupEditThroughLookupField_data() { TestSupport::AddDriverRows(); }
    void lookupEditThroughLookupField()
    {
        Bound data(db());
        Form form;
        auto* combo = form.add<TMyDBLookupComboBox>();
        combo->SetDataSource(&data.peopleSource);
        combo->SetDataField(QStringLiteral("city"));
        auto* edit = form.add<TEditLookupComboBox>();
        // chAllCaps makes the edit show and complete in capitals.
        edit->SetCharFilter(chAllCaps);
        edit->SetDBCombo(combo);
        // Through a lookup field the names come from its definition: city_id in people, id in
        // cities, and name as the text shown.
        QCOMPARE(edit->KeyFieldName(), QStringLiteral("city_id"));
        QCOMPARE(edit->LookupKeyName(), QStringLiteral("id"));
        QCOMPARE(edit->ResultFieldName(), QStringLiteral("name"));
        form.show();
        // The edit shows the current record's city from the start, under its own rule.
        QCOMPARE(edit->currentText(), QStringLiteral("ROMA"));
        edit->setFocus();
        edit->lineEdit()->selectAll();
        // "tor" completes to TORINO, with the cursor after the three typed letters.
        TypeText(edit, QStringLiteral("tor"));
        QCOMPARE(edit->currentText(), QStringLiteral("TORINO")); // the rule applies to the match
        QCOMPARE(edit->lineEdit()->cursorPosition(), 3);

        // Opening the edit's list writes the match first, then opens the paired combo's list.
        QSignalSpy highlighted(edit, &QComboBox::highlighted);
        // showPopup writes Torino's id 3 into the dataset and opens the combo's list instead of
        // the edit's own.
        edit->showPopup();
        QCOMPARE(data.people.State(), dsEdit);
        QCOMPARE(data.people.FieldByName(QStringLiteral("city_id"))->AsInteger(), 3);
        QCOMPARE(combo->currentText(), QStringLiteral("Torino"));
        QVERIFY(combo->view()->isVisible());
        QVERIFY(!edit->view()->isVisible());
        // The list is closed and the edit of the dataset cancelled, so no change stays behind.
        combo->hidePopup();
        data.people.Cancel();
    }

    void lookupEditWithoutPair()
    {
        Form form;
        auto* edit = form.add<TEditLookupComboBox>();
        edit->addItem(QStringLiteral("Roma"));
        // The edit text is cleared after addItem so typing starts from nothing.
        edit->setEditText(QString());
        form.show();
        edit->setFocus();
        // Unpaired, the edit keeps "rox" as typed, and showPopup below opens no list.
        TypeText(edit, QStringLiteral("rox"));
        QCOMPARE(edit->currentText(), QStringLiteral("rox"));
        edit->showPopup();
        QVERIFY(!edit->view()->isVisible());

        // A pair whose datasets are closed only keeps the combo.
        TMyDBLookupComboBox combo;
        TDataSource source;
        TTable closed;
        source.SetDataSet(&closed);
        combo.SetDataSource(&source);
        combo.SetDataField(QStringLiteral("city_code"));
        // With the source's dataset closed, pairing keeps the combo but finds no lookup dataset,
        // so typing still leaves the text as typed.
        edit->SetDBCombo(&combo);
        QCOMPARE(edit->DBCombo(), &combo);
        QVERIFY(edit->LookupDataSet() == nullptr);
        edit->setEditText(QString());
        TypeText(edit, QStringLiteral("rox"));
        QCOMPARE(edit->currentText(), QStringLiteral("rox"));
    }
};

NEBULIFT_TEST_MAIN(TestDBControls)
#include "tst_dbcontrols.moc"
