// The data layer against real databases: every case runs on a SQLite file and on a private
// PostgreSQL server.

#include "data/DBTables.h"
#include "data/DataSource.h"
#include "data/Database.h"
#include "data/SqlNames.h"
#include "tests/support/Checks.h"
#include "tests/support/FtpServer.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TestMain.h"

#include <QSignalSpy>
#include <QSqlError>

using TestSupport::ErrorOf;
using TestSupport::TestDatabases;

// Data-driven slots take their driver from a "driver" column, filled by AddDriverRows or by loops
// over SqliteDriver and PgDriver, so those cases run once on each database.
class TestDataSet : public QObject
{
    Q_OBJECT

private:
    // Opened once in initTestCase and shared by all slots.
    TestDatabases dbs;

    // Reads the current row's driver column, so it may only be called from a slot whose data table
    // has that column. It creates the sample tables anew each time, which lets cases change rows
    // and still expect three cities and four people.
    TDatabase& sample()
    {
        QFETCH(QString, driver);
        TDatabase& db = dbs.get(driver);
        TestDatabases::createSample(db);
        return db;
    }

    // The table is bound to db but not opened; the caller owns it through the unique_ptr, which
    // destroys it when the slot returns.
    static std::unique_ptr<TTable> table(TDatabase& db, const QString& name)
    {
        auto t = std::make_unique<TTable>();
        t->SetDatabase(db);
        t->SetTableName(name);
        return t;
    }

    // Every row of a one-column answer as another connection sees it: what is committed.
    QStringList committedRows(const QString& driver, const QString& sql)
    {
        // A second TDatabase under its own name, with the same parameters, gives a separate
        // connection, so it sees only what has been committed.
        TDatabase other;
        other.SetDatabaseName(QStringLiteral("Other"));
        other.SetDriverName(driver);
        other.SetParams(dbs.paramsFor(driver));
        other.Open();
        QSqlQuery query(other.Connection());
        // A failed statement comes back as one "error: ..." row, so a comparison prints the reason
        // instead of failing on an empty list.
        if (!query.exec(sql))
            return {QStringLiteral("error: ") + query.lastError().text()};
        QStringList rows;
        while (query.next())
            rows << query.value(0).toString();
        // finish() ends the read before the query goes out of scope.
        query.finish();
        return rows;
    }
    QVariant committed(const QString& driver, const QString& sql)
    {
        // value(0) yields an empty string for an empty answer; the QString becomes a QVariant, and
        // counts are read back with toInt().
        return committedRows(driver, sql).value(0);
    }

private Q_SLOTS:
    // Both databases are opened before any slot runs; a failure shows dbs's own reason.
    void initTestCase() { QVERIFY2(dbs.open(), qPrintable(dbs.errorString())); }

    void navigation_data() { TestSupport::AddDriverRows(); }
    void navigation()
    {
        // The sample cities are read in the order Roma, Rovigo, Torino.
        auto cities = table(sample(), QStringLiteral("cities"));
        cities->Open();
        QVERIFY(cities->Active());
        QCOMPARE(cities->State(), dsBrowse);
        // Right after opening, the cursor is on record 1 and Bof is already set.
        QVERIFY(cities->Bof());
        QVERIFY(!cities->Eof());
        QCOMPARE(cities->RecNo(), 1);
        QStringList names;
        // Eof becomes true when Next finds no further record, which ends the loop.
        for (cities->First(); !cities->Eof(); cities->Next())
            names << cities->FieldByName(QStringLiteral("name"))->AsString();
        QCOMPARE(names, (QStringList{"Roma", "Rovigo", "Torino"}));
        QCOMPARE(cities->RecNo(), 3); // Next past the end stays on the last record
        cities->Prior();
        QCOMPARE(cities->FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("Rovigo"));
        QVERIFY(!cities->Bof() && !cities->Eof());
        cities->Prior();
        cities->Prior();
        // Prior on record 1 sets Bof and stays there.
        QVERIFY(cities->Bof());
        QCOMPARE(cities->RecNo(), 1);
        cities->Last();
        // Last sets Eof at once, without a further Next.
        QVERIFY(cities->Eof());
        QCOMPARE(cities->RecNo(), 3);
        // From record 3 only two steps back exist, so MoveBy(-5) moves two and returns -2.
        QCOMPARE(cities->MoveBy(-5), -2);
        QVERIFY(cities->Bof());
        QCOMPARE(cities->RecordCount(), 3);
        // SetRecNo is 1-based: 2 lands on Rovigo, whose code is "RO".
        cities->SetRecNo(2);
        QCOMPARE(cities->FieldByName(QStringLiteral("code"))->AsString(), QStringLiteral("RO"));
        cities->Close();
        QCOMPARE(cities->State(), dsInactive);
        // Closing drops the field list as well as the rows.
        QCOMPARE(cities->FieldCount(), 0);
    }

    void emptyTable_data() { TestSupport::AddDriverRows(); }
    void emptyTable()
    {
        TDatabase& db = sample();
        // All people rows go, leaving the table empty but its columns defined.
        TestDatabases::exec(db, {QStringLiteral("delete from people")});
        auto people = table(db, QStringLiteral("people"));
        people->Open();
        QVERIFY(people->Bof() && people->Eof());
        // With no records, RecNo is 0, not 1.
        QCOMPARE(people->RecNo(), 0);
        QCOMPARE(people->RecordCount(), 0);
        // Fields exist even without rows, and they read as null.
        QVERIFY(people->FieldByName(QStringLiteral("surname"))->IsNull());
        // Editing an empty dataset starts a new record.
        people->Edit();
        QCOMPARE(people->State(), dsInsert);
        people->Cancel();
        // Cancelling that insert leaves the dataset empty again, at Eof.
        QVERIFY(people->Eof());
    }

    void fields_data() { TestSupport::AddDriverRows(); }
    void fields()
    {
        auto cities = table(sample(), QStringLiteral("cities"));
        cities->Open();
        // The cities table has seven columns, so Fields takes indexes 0 to 6.
        QCOMPARE(cities->FieldCount(), 7);
        TField* name = cities->FieldByName(QStringLiteral("NAME")); // names ignore case
        QCOMPARE(name->FieldName(), QStringLiteral("name"));
        QCOMPARE(name->DataType(), ftString);
        QCOMPARE(name->Size(), 40);
        QCOMPARE(name->FieldKind(), fkData);
        // Index is zero-based: name is the third column.
        QCOMPARE(name->Index(), 2);
        QCOMPARE(cities->FieldByName(QStringLiteral("code"))->Size(), 4);
        TField* population = cities->FieldByName(QStringLiteral("population"));
        QCOMPARE(population->DataType(), ftInteger);
        // Size is 0 for an integer field; for strings it is the declared length, 40 for name and 4
        // for code.
        QCOMPARE(population->Size(), 0);
        QCOMPARE(population->AsInteger(), 2750000);
        QCOMPARE(population->AsString(), QStringLiteral("2750000"));
        TField* area = cities->FieldByName(QStringLiteral("area"));
        QCOMPARE(area->DataType(), ftFloat);
        QCOMPARE(area->AsFloat(), 1287.36);
        TField* founded = cities->FieldByName(QStringLiteral("founded"));
        QCOMPARE(founded->DataType(), ftDate);
        QCOMPARE(founded->AsDateTime().date(), QDate(753, 4, 21));
        // AsString of a date field gives the ISO form, with the year zero-padded to four digits.
        QCOMPARE(founded->AsString(), QStringLiteral("0753-04-21"));
        TField* capital = cities->FieldByName(QStringLiteral("capital"));
        QCOMPARE(capital->DataType(), ftBoolean);
        QCOMPARE(capital->AsBoolean(), true);
        QCOMPARE(capital->AsVariant(), QVariant(true));
        // The second city has no founding date, and its capital flag is false.
        cities->Next();
        QVERIFY(founded->IsNull());
        QCOMPARE(founded->AsVariant(), QVariant());
        QCOMPARE(founded->AsString(), QString());
        QCOMPARE(capital->AsBoolean(), false);
        // A text read as true or false: "F" is false, as it would be in a boolean field.
        TField* code = cities->FieldByName(QStringLiteral("code"));
        for (const auto& [text, truth] : {std::pair{"F", false}, std::pair{"f", false},
                                          std::pair{"T", true}, std::pair{"0", false}}) {
            cities->Edit();
            code->SetAsString(QString::fromLatin1(text));
            QCOMPARE(code->AsBoolean(), truth);
            cities->Cancel();
        }

        QVERIFY(cities->FindField(QStringLiteral("nosuch")) == nullptr);
        // ErrorOf runs the call and returns the text of the error it raised, or an empty string
        // when none; the text must name both the missing field and the table.
        const QString error = ErrorOf([&] { cities->FieldByName(QStringLiteral("nosuch")); });
        QVERIFY2(error.contains(QLatin1String("\"nosuch\"")) &&
                     error.contains(QLatin1String("table \"cities\"")),
                 qPrintable(error));
        // Index 7 is one past the last field and raises an error.
        QVERIFY(!ErrorOf([&] { cities->Fields(7); }).isEmpty());
    }

    // Names are found whatever their case, accented first letters included, and the first
    // matching field wins.
    void fieldNames_data() { TestSupport::AddDriverRows(); }
    void fieldNames()
    {
        TQuery q;
        q.SetDatabase(sample());
        // The aliases are quoted so each database keeps their case and accents; "X1b" and "X1"
        // come after "x1" to test prefixes and which match wins.
        q.SetSQL(QStringLiteral("select 1 as \"Città\", 2 as \"x1\", 3 as \"Èra\", 4 as \"_k\", "
                                "5 as \"X1b\", 6 as \"X1\" from cities where id = 1"));
        q.Open();
        // "X1" finds index 1, not the field named "X1" at index 5, because the first match wins;
        // "x1B" finds "X1b", since names must match whole.
        const QList<std::pair<QString, int>> cases{
            {QStringLiteral("Città"), 0}, {QStringLiteral("CITTÀ"), 0}, {QStringLiteral("x1"), 1},
            {QStringLiteral("X1"), 1},    {QStringLiteral("èRA"), 2},   {QStringLiteral("_K"), 3},
            {QStringLiteral("x1B"), 4}};
        for (const auto& [name, index] : cases)
            QCOMPARE(q.FieldByName(name)->Index(), index);
        // The empty name, a prefix, a longer name, a suffix and a bare digit all fail.
        for (const char* missing : {"", "x", "x1bb", "ittà", "1"})
            QVERIFY2(q.FindField(QString::fromUtf8(missing)) == nullptr, missing);
    }

    void locate_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QVariant>("values");
        QTest::addColumn<int>("options");
        QTest::addColumn<QString>("found"); // empty: not found
        // The options are bit flags, held as int in the data table and combined with |.
        const int ci = loCaseInsensitive;
        const int partial = loPartialKey;
        for (const QString& driver : {TestSupport::SqliteDriver, TestSupport::PgDriver}) {
            const auto row = [&](const char* name) -> QTestData& {
                return QTest::addRow("%s %s", qPrintable(driver), name) << driver;
            };
            // Both Roma and Rovigo start with "r". Although the cursor starts on Torino, Roma is
            // found, the first of the two in record order.
            row("partial, any case, first of two")
                << "name" << QVariant("r") << (ci | partial) << "Roma";
            row("partial longer") << "name" << QVariant("rov") << (ci | partial) << "Rovigo";
            // Without loCaseInsensitive, "rov" does not match "Rovigo".
            row("partial, case counts") << "name" << QVariant("rov") << partial << "";
            row("whole value, any case") << "name" << QVariant("TORINO") << ci << "Torino";
            // Without loPartialKey the whole value must match, so "Ro" finds nothing.
            row("whole value only") << "name" << QVariant("Ro") << ci << "";
            row("no match") << "name" << QVariant("Rox") << (ci | partial) << "";
            row("number") << "population" << QVariant(50000) << 0 << "Rovigo";
            // A value given as text still matches the integer column by its number.
            row("number as text") << "population" << QVariant("850000") << 0 << "Torino";
            // Several fields are separated by ";" and take a list of values in the same order; all
            // of them must match.
            row("two fields") << "code;capital" << QVariant(QVariantList{"RO", false}) << 0
                              << "Rovigo";
            // An invalid QVariant matches a null field; Rovigo is the city with no founding date.
            row("null") << "founded" << QVariant() << 0 << "Rovigo";
        }
    }
    void locate()
    {
        QFETCH(QString, fields);
        QFETCH(QVariant, values);
        QFETCH(int, options);
        QFETCH(QString, found);
        auto cities = table(sample(), QStringLiteral("cities"));
        cities->Open();
        // The cursor starts on Torino, so a failed search can be told apart from one that moved.
        cities->Last();
        QSignalSpy scrolled(cities.get(), &TDataSet::DataSetScrolled);
        const bool ok = cities->Locate(fields, values, TLocateOptions(options));
        QCOMPARE(ok, !found.isEmpty());
        // Not found leaves the cursor where it was.
        QCOMPARE(cities->FieldByName(QStringLiteral("name"))->AsString(),
                 found.isEmpty() ? QStringLiteral("Torino") : found);
        // Each successful search sends one DataSetScrolled, even when the match is the record
        // already current, as in the "TORINO" row; a failed one sends none.
        QCOMPARE(scrolled.count(), ok ? 1 : 0);
    }

    void editPostInsertDelete_data() { TestSupport::AddDriverRows(); }
    void editPostInsertDelete()
    {
        QFETCH(QString, driver);
        auto people = table(sample(), QStringLiteral("people"));
        people->Open();
        TField* surname = people->FieldByName(QStringLiteral("surname"));
        // Fields refuse changes while the dataset is only browsing.
        QVERIFY(!ErrorOf([&] { surname->SetAsString(QStringLiteral("X")); }).isEmpty());

        // Edit and post: stored, seen by another connection.
        QVERIFY(people->Locate(QStringLiteral("surname"), QStringLiteral("Dell'Acqua")));
        people->Edit();
        QCOMPARE(people->State(), dsEdit);
        surname->SetAsString(QStringLiteral("Dell'Orto"));
        QVERIFY(people->Modified());
        people->Post();
        QCOMPARE(people->State(), dsBrowse);
        QCOMPARE(surname->AsString(), QStringLiteral("Dell'Orto"));
        // Reading through the second connection proves the post was committed, not only held by
        // this one.
        QCOMPARE(committed(driver, QStringLiteral("select surname from people where id = 2")),
                 QVariant(QStringLiteral("Dell'Orto")));

        // Cancel restores the record.
        people->Edit();
        surname->SetAsString(QStringLiteral("Nobody"));
        people->Cancel();
        QCOMPARE(surname->AsString(), QStringLiteral("Dell'Orto"));

        // Insert: the generated key and the defaults come back from the database.
        people->Append();
        QCOMPARE(people->State(), dsInsert);
        surname->SetAsString(QStringLiteral("Neri"));
        people->FieldByName(QStringLiteral("city_id"))->SetAsInteger(3);
        people->Post();
        // The sample holds ids 1 to 4, so the database hands out 5, and Post reads it back into
        // the field.
        QCOMPARE(people->FieldByName(QStringLiteral("id"))->AsInteger(), 5);
        QCOMPARE(people->RecordCount(), 5);
        QCOMPARE(committed(driver, QStringLiteral("select surname from people where id = 5")),
                 QVariant(QStringLiteral("Neri")));

        // Moving on while editing posts first.
        people->First();
        people->Edit();
        surname->SetAsString(QStringLiteral("Rossini"));
        // Leaving an edited record posts it before the cursor moves.
        people->Next();
        QCOMPARE(people->State(), dsBrowse);
        QCOMPARE(committed(driver, QStringLiteral("select surname from people where id = 1")),
                 QVariant(QStringLiteral("Rossini")));

        // Delete.
        QVERIFY(people->Locate(QStringLiteral("surname"), QStringLiteral("Neri")));
        // Delete removes the current row, here the one just inserted.
        people->Delete();
        QCOMPARE(people->RecordCount(), 4);
        QCOMPARE(committed(driver, QStringLiteral("select count(*) from people")).toInt(), 4);
    }

    // A changed key is written to the row that had the old key: the old key is gone, the new
    // one holds the row, and no other row changes. A second post finds the row by its new key.
    void editKey_data() { TestSupport::AddDriverRows(); }
    void editKey()
    {
        QFETCH(QString, driver);
        auto people = table(sample(), QStringLiteral("people"));
        people->Open();
        QVERIFY(people->Locate(QStringLiteral("id"), 2));
        people->Edit();
        // The key itself changes, from 2 to 20.
        people->FieldByName(QStringLiteral("id"))->SetAsInteger(20);
        QCOMPARE(ErrorOf([&] { people->Post(); }), QString());
        QCOMPARE(people->FieldByName(QStringLiteral("id"))->AsInteger(), 20);
        // || concatenates text in both SQLite and PostgreSQL, so one statement serves both
        // drivers.
        const auto rows = [&] {
            return committedRows(driver, QStringLiteral("select id || ':' || surname from people "
                                                        "order by id"))
                .join(u',');
        };
        // Row 2 is gone and 20 carries its surname; rows 1, 3 and 4 are unchanged.
        QCOMPARE(rows(), QStringLiteral("1:Rossi,3:Bianchi,4:Verdi,20:Dell'Acqua"));
        people->Edit();
        people->FieldByName(QStringLiteral("surname"))->SetAsString(QStringLiteral("Neri"));
        QCOMPARE(ErrorOf([&] { people->Post(); }), QString());
        // The second post changes only the row now keyed 20.
        QCOMPARE(rows(), QStringLiteral("1:Rossi,3:Bianchi,4:Verdi,20:Neri"));
    }

    // A failed post reports the database's reason, keeps the record being edited with what
    // was typed, and leaves nothing written.
    void failedPost_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<bool>("inserting");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("value");
        for (const QString& driver : {TestSupport::SqliteDriver, TestSupport::PgDriver}) {
            // The first record, Roma, is given Torino's code "TO", which an existing row already
            // holds.
            QTest::addRow("%s duplicate code on edit", qPrintable(driver))
                << driver << false << "code" << QVariant("TO");
            // An inserted city gets a code but no name.
            QTest::addRow("%s missing name on insert", qPrintable(driver))
                << driver << true << "code" << QVariant("MI");
            QTest::addRow("%s null name on edit", qPrintable(driver))
                << driver << false << "name" << QVariant();
        }
    }
    void failedPost()
    {
        QFETCH(QString, driver);
        QFETCH(bool, inserting);
        QFETCH(QString, field);
        QFETCH(QVariant, value);
        auto cities = table(sample(), QStringLiteral("cities"));
        cities->Open();
        if (inserting)
            cities->Insert();
        else
            cities->Edit();
        // Population 1 marks the failed change, so the committed check below can look for it.
        cities->FieldByName(QStringLiteral("population"))->SetAsInteger(1);
        cities->FieldByName(field)->SetAsVariant(value);
        const QString error = ErrorOf([&] { cities->Post(); });
        QVERIFY2(error.startsWith(QLatin1String("Cannot save the record of table \"cities\": ")),
                 qPrintable(error));
        // For either driver, the error text must not contain the PostgreSQL password.
        QVERIFY2(!error.contains(dbs.pg().password()), qPrintable(error));
        QCOMPARE(cities->State(), inserting ? dsInsert : dsEdit);
        // The typed value survives the failure, null included.
        QCOMPARE(cities->FieldByName(field)->AsVariant(), value);
        QCOMPARE(cities->FieldByName(QStringLiteral("population"))->AsInteger(), 1);
        QCOMPARE(
            committed(driver, QStringLiteral("select count(*) from cities where population = 1"))
                .toInt(),
            0);
        // After Cancel the dataset is back to its three cities, with the cursor on the first
        // record.
        cities->Cancel();
        QCOMPARE(cities->RecordCount(), 3);
        QCOMPARE(cities->FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("Roma"));
    }

    // Open failures name what failed; a name that is not plain runs no SQL at all.
    void openErrors_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("tableName");
        QTest::addColumn<QString>("expected");
        for (const QString& driver : {TestSupport::SqliteDriver, TestSupport::PgDriver}) {
            QTest::addRow("%s missing table", qPrintable(driver))
                << driver << "nosuch"
                << "Cannot open table \"nosuch\": ";
            QTest::addRow("%s statement in the name", qPrintable(driver))
                << driver << "cities; drop table people"
                << "The table name \"cities; drop table people\" is not a plain name";
            QTest::addRow("%s quote in the name", qPrintable(driver))
                << driver << "people where surname = 'x'"
                << "is not a plain name";
        }
    }
    void openErrors()
    {
        QFETCH(QString, driver);
        QFETCH(QString, tableName);
        QFETCH(QString, expected);
        TDatabase& db = sample();
        auto t = table(db, tableName);
        const QString error = ErrorOf([&] { t->Open(); });
        // Each row gives a part that must appear in the error text.
        QVERIFY2(error.contains(expected), qPrintable(error));
        QVERIFY(!t->Active());
        // There are still four people, so nothing in the bad names reached the database.
        QCOMPARE(committed(driver, QStringLiteral("select count(*) from people")).toInt(), 4);
    }

    void connectionErrors()
    {
        // No such database open in the session.
        TTable t;
        // No TDatabase named "Nowhere" has been opened, and the message names the default session,
        // "Default".
        t.SetDatabaseName(QStringLiteral("Nowhere"));
        t.SetTableName(QStringLiteral("cities"));
        QCOMPARE(ErrorOf([&] { t.Open(); }),
                 QStringLiteral("Database \"Nowhere\" is not open in session \"Default\""));

        // A wrong password: refused, and neither password appears in the text.
        TDatabase wrong;
        wrong.SetDatabaseName(QStringLiteral("Wrong"));
        wrong.SetDriverName(TestSupport::PgDriver);
        TConnectionParams params = dbs.pgParams();
        // The password is known not to match; the checks below make sure neither it nor the real
        // one appears.
        params.Password = QStringLiteral("not-the-password-4711");
        wrong.SetParams(params);
        const QString error = ErrorOf([&] { wrong.Open(); });
        QVERIFY2(error.startsWith(QLatin1String("Cannot open database \"Wrong\": ")),
                 qPrintable(error));
        QVERIFY2(error.contains(QLatin1String("password authentication failed")),
                 qPrintable(error));
        QVERIFY(!error.contains(params.Password));
        QVERIFY(!error.contains(dbs.pg().password()));
        QVERIFY(!wrong.Connected());

        // A server that is not there.
        params = dbs.pgParams();
        // closedPort gives a port where nothing listens, so the connection fails.
        params.Port = TestSupport::FtpServer::closedPort();
        wrong.SetParams(params);
        QVERIFY(ErrorOf([&] { wrong.Open(); }).startsWith(QLatin1String("Cannot open database")));

        // An unknown driver is named.
        TDatabase odd;
        odd.SetDatabaseName(QStringLiteral("Odd"));
        odd.SetDriverName(QStringLiteral("QNOSUCH"));
        // The message names the Qt driver that is not installed.
        QCOMPARE(ErrorOf([&] { odd.Open(); }),
                 QStringLiteral("Cannot open database \"Odd\": The Qt SQL driver QNOSUCH is not "
                                "installed"));

        // One alias per session.
        TDatabase twin;
        twin.SetDatabaseName(QStringLiteral("Lite"));
        // The designated initializer sets only the file. "Lite" is already open in the default
        // session, so a second one under that name is refused.
        twin.SetParams({.Database = dbs.sqliteFile()});
        QVERIFY(ErrorOf([&] { twin.Open(); }).contains(QLatin1String("open under that name")));
        // Under another session the same name is allowed, and Find looks a database up by both
        // name and session.
        twin.SetSessionName(QStringLiteral("Second"));
        twin.Open();
        QVERIFY(TDatabase::Find(QStringLiteral("Lite"), QStringLiteral("Second")) == &twin);
    }

    void closingDatabaseClosesDataSets()
    {
        TDatabase db;
        db.SetDatabaseName(QStringLiteral("Short"));
        // A file of its own in the test folder, so closing it leaves the shared databases open.
        db.SetParams({.Database = dbs.folder() + QStringLiteral("/short.sqlite")});
        db.Open();
        TestDatabases::createSample(db);
        auto cities = table(db, QStringLiteral("cities"));
        cities->Open();
        // Closing the database deactivates the datasets bound to it.
        db.Close();
        QVERIFY(!cities->Active());
    }

    void lookupField_data() { TestSupport::AddDriverRows(); }
    void lookupField()
    {
        TDatabase& db = sample();
        auto cities = table(db, QStringLiteral("cities"));
        auto people = table(db, QStringLiteral("people"));
        // The lookup field maps people.city_id through cities.id to cities.name; it is added
        // before either dataset opens.
        TField* city =
            people->AddLookupField(QStringLiteral("city"), QStringLiteral("city_id"), cities.get(),
                                   QStringLiteral("id"), QStringLiteral("name"));
        QCOMPARE(city->FieldKind(), fkLookup);
        cities->Open();
        people->Open();
        QCOMPARE(people->FieldByName(QStringLiteral("city")), city);
        QCOMPARE(city->DataType(), ftString);
        // Type and size come from the lookup's result field, cities.name.
        QCOMPARE(city->Size(), 40);
        QStringList shown;
        for (people->First(); !people->Eof(); people->Next())
            shown << city->AsString();
        // The third person matches no city and shows an empty text.
        QCOMPARE(shown, (QStringList{"Roma", "Torino", "", "Rovigo"}));
        QCOMPARE(cities->RecNo(), 1); // the lookup dataset's cursor does not move
        // The value follows the key, also before posting.
        people->First();
        people->Edit();
        people->FieldByName(QStringLiteral("city_id"))->SetAsInteger(2);
        // The lookup reads the key being edited, before Post.
        QCOMPARE(city->AsString(), QStringLiteral("Rovigo"));
        // A lookup field cannot be written.
        QVERIFY(!ErrorOf([&] { city->SetAsString(QStringLiteral("Torino")); }).isEmpty());
        people->Cancel();
        // Cancel restores the old city_id, and with it Roma.
        QCOMPARE(city->AsString(), QStringLiteral("Roma"));
        // The definition outlives closing.
        people->Close();
        // Reopening keeps the lookup field in the field list.
        people->Open();
        QCOMPARE(people->FieldByName(QStringLiteral("city"))->AsString(), QStringLiteral("Roma"));
    }

    // A key held as text on one side and as a whole number on the other still matches.
    void lookupAcrossKeyTypes_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("keyField");
        QTest::addColumn<QString>("lookupKeyField");
        QTest::addColumn<QString>("surname");
        for (const QString& driver : {TestSupport::SqliteDriver, TestSupport::PgDriver}) {
            // people.city_code becomes the text "3" for Rossi, and it must match the integer id 3
            // of Torino.
            QTest::addRow("%s text key, whole-number lookup key", qPrintable(driver))
                << driver << "update people set city_code = '3' where id = 1"
                << "city_code"
                << "id"
                << "Rossi";
            // Torino's code becomes the text "2", which must be matched by Verdi's integer city_id
            // 2.
            QTest::addRow("%s whole-number key, text lookup key", qPrintable(driver))
                << driver << "update cities set code = '2' where id = 3"
                << "city_id"
                << "code"
                << "Verdi";
        }
    }
    void lookupAcrossKeyTypes()
    {
        QFETCH(QString, change);
        QFETCH(QString, keyField);
        QFETCH(QString, lookupKeyField);
        QFETCH(QString, surname);
        TDatabase& db = sample();
        // The change is applied after sample() has recreated the tables.
        TestDatabases::exec(db, {change});
        auto cities = table(db, QStringLiteral("cities"));
        auto people = table(db, QStringLiteral("people"));
        TField* city = people->AddLookupField(QStringLiteral("city"), keyField, cities.get(),
                                              lookupKeyField, QStringLiteral("name"));
        cities->Open();
        people->Open();
        QVERIFY(people->Locate(QStringLiteral("surname"), surname));
        QCOMPARE(city->AsString(), QStringLiteral("Torino"));
    }

    void queryParameters_data() { TestSupport::AddDriverRows(); }
    void queryParameters()
    {
        TDatabase& db = sample();
        TQuery q;
        q.SetDatabase(db);
        q.SetSQL(QStringLiteral("select id from people where surname = :name"));
        q.SetParamValue(QStringLiteral("name"), QStringLiteral("Dell'Acqua"));
        q.Open();
        QCOMPARE(q.FieldByName(QStringLiteral("id"))->AsInteger(), 2);
        // A query result cannot be edited, and Edit says it is read-only.
        QVERIFY(!q.CanModify());
        QVERIFY(ErrorOf([&] { q.Edit(); }).contains(QLatin1String("read-only")));
        q.Close();
        // The quotes stay part of the bound value, so no surname matches.
        q.SetParamValue(QStringLiteral("name"), QStringLiteral("x' or '1'='1"));
        q.Open();
        QVERIFY(q.IsEmpty());
        q.Close();
        q.SetSQL(QStringLiteral("update people set surname = :name where id = 3"));
        // The update reuses the :name value still set, and ExecSQL returns the one row changed.
        QCOMPARE(q.ExecSQL(), 1);
        QCOMPARE(
            TestDatabases::scalar(db, QStringLiteral("select surname from people where id = 3")),
            QVariant(QStringLiteral("x' or '1'='1")));
        q.SetSQL(QStringLiteral("select nosuch from people"));
        // An open failure starts with a fixed prefix before the database's reason.
        QVERIFY(ErrorOf([&] { q.Open(); }).startsWith(QLatin1String("Cannot open the query: ")));
    }

    void dataSourceFollowsTheDataSet_data() { TestSupport::AddDriverRows(); }
    void dataSourceFollowsTheDataSet()
    {
        auto cities = table(sample(), QStringLiteral("cities"));
        TDataSource source;
        source.SetDataSet(cities.get());
        QSignalSpy data(&source, &TDataSource::DataChange);
        QSignalSpy state(&source, &TDataSource::StateChange);
        QSignalSpy update(&source, &TDataSource::UpdateData);
        cities->Open();
        // Opening may send several DataChange signals but exactly one StateChange.
        QVERIFY(data.count() >= 1);
        QCOMPARE(state.count(), 1);
        data.clear();
        cities->Next();
        QCOMPARE(data.count(), 1);
        // A move passes a null field, meaning the whole record changed.
        QCOMPARE(data.at(0).at(0).value<TField*>(), nullptr);
        // Edit on the source starts editing, since AutoEdit is on unless turned off.
        QVERIFY(source.Edit());
        QCOMPARE(cities->State(), dsEdit);
        data.clear();
        TField* name = cities->FieldByName(QStringLiteral("name"));
        name->SetAsString(QStringLiteral("Rovigo!"));
        QCOMPARE(data.count(), 1);
        // A field change passes that field.
        QCOMPARE(data.at(0).at(0).value<TField*>(), name);
        cities->Post();
        // Post asks the controls exactly once to write their values back, through UpdateData.
        QCOMPARE(update.count(), 1);
        // Moves while disabled reach no control; enabling refreshes them once.
        data.clear();
        cities->DisableControls();
        cities->First();
        cities->Next();
        QCOMPARE(data.count(), 0);
        cities->EnableControls();
        QCOMPARE(data.count(), 1);
        // AutoEdit off: typing may not start editing.
        source.SetAutoEdit(false);
        QVERIFY(!source.Edit());
        QCOMPARE(cities->State(), dsBrowse);
    }

    // Rows are read as the cursor reaches them, not all at open.
    void readsAsNeeded()
    {
        TDatabase& db = dbs.get(TestSupport::SqliteDriver);
        // A recursive CTE fills 5000 rows in one statement.
        TestDatabases::exec(db, {QStringLiteral("drop table if exists numbers"),
                                 QStringLiteral("create table numbers (n integer primary key, "
                                                "label varchar(20))"),
                                 QStringLiteral("with recursive s(n) as (select 1 union all select "
                                                "n + 1 from s where n < 5000) insert into numbers "
                                                "select n, 'n' || n from s")});
        auto numbers = table(db, QStringLiteral("numbers"));
        numbers->Open();
        // Opening reads only the first row.
        QCOMPARE(numbers->FetchedCount(), 1);
        QVERIFY(numbers->CanFetchMore());
        // FieldValueAt reads record 100 (1-based) by fetching up to it, without moving the cursor.
        QCOMPARE(numbers->FieldValueAt(100, numbers->FieldByName(QStringLiteral("label"))),
                 QVariant(QStringLiteral("n100")));
        QCOMPARE(numbers->FetchedCount(), 100);
        QCOMPARE(numbers->RecNo(), 1);
        // RecordCount reads all the rows left, after which nothing more can be fetched.
        QCOMPARE(numbers->RecordCount(), 5000);
        QVERIFY(!numbers->CanFetchMore());
    }

    // A forward walk lets go of the records it passed, keeps the dataset from being edited,
    // and reads the rows again when it ends, with the cursor on the first record.
    void forwardWalk_data() { TestSupport::AddDriverRows(); }
    void forwardWalk()
    {
        QFETCH(QString, driver);
        TDatabase& db = dbs.get(driver);
        TestDatabases::exec(db, {QStringLiteral("drop table if exists numbers"),
                                 QStringLiteral("create table numbers (n integer primary key, "
                                                "label varchar(20))"),
                                 QStringLiteral("with recursive s(n) as (select 1 union all select "
                                                "n + 1 from s where n < 3000) insert into numbers "
                                                "select n, 'n' || n from s")});
        auto numbers = table(db, QStringLiteral("numbers"));
        numbers->Open();
        // The walk starts before First; from here on, records behind the cursor are let go.
        numbers->BeginForwardWalk();
        const TField* label = numbers->FieldByName(QStringLiteral("label"));
        int count = 0;
        // Each label must be "n" followed by its 1-based position.
        for (numbers->First(); !numbers->Eof(); numbers->Next())
            if (label->AsString() != QStringLiteral("n%1").arg(++count))
                QFAIL(qPrintable(
                    QStringLiteral("record %1 reads %2").arg(count).arg(label->AsString())));
        QCOMPARE(count, 3000);
        QCOMPARE(numbers->FetchedCount(), 3000);
        // Record 1 has been let go, so its value reads invalid, while the last record is still
        // held.
        QVERIFY(!numbers->FieldValueAt(1, label).isValid());
        QCOMPARE(numbers->FieldValueAt(3000, label), QVariant(QStringLiteral("n3000")));
        // Edit is refused during the walk, and the state stays browse.
        QVERIFY(!ErrorOf([&] { numbers->Edit(); }).isEmpty());
        QCOMPARE(numbers->State(), dsBrowse);

        QSignalSpy changed(numbers.get(), &TDataSet::DataSetChanged);
        // Ending the walk reads the rows again, sends DataSetChanged once and puts the cursor on
        // record 1.
        numbers->EndForwardWalk();
        QVERIFY(!numbers->ForwardWalk());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(numbers->RecNo(), 1);
        QCOMPARE(numbers->FieldValueAt(1, numbers->FieldByName(QStringLiteral("label"))),
                 QVariant(QStringLiteral("n1")));
        // From record 1, 2999 steps reach the last record, and Prior then works again.
        numbers->MoveBy(2999);
        QCOMPARE(numbers->FieldByName(QStringLiteral("label"))->AsString(),
                 QStringLiteral("n3000"));
        numbers->Prior();
        QCOMPARE(numbers->FieldByName(QStringLiteral("label"))->AsString(),
                 QStringLiteral("n2999"));
        // Editing is allowed again once the walk has ended.
        numbers->Edit();
        QCOMPARE(numbers->State(), dsEdit);
        numbers->Cancel();
    }

    // SQLite commits a change only once no statement of the connection is still reading: a
    // post while another dataset is half read must still be committed at once.
    void postCommitsWhileAnotherDataSetReads()
    {
        // The rule under test is SQLite's, so the slot runs on it alone.
        const QString driver = TestSupport::SqliteDriver;
        TDatabase& db = dbs.get(driver);
        TestDatabases::createSample(db);
        TestDatabases::exec(db, {QStringLiteral("drop table if exists numbers"),
                                 QStringLiteral("create table numbers (n integer primary key)"),
                                 QStringLiteral("with recursive s(n) as (select 1 union all select "
                                                "n + 1 from s where n < 1000) insert into numbers "
                                                "select n from s")});
        auto numbers = table(db, QStringLiteral("numbers"));
        numbers->Open();
        // numbers has 1000 rows but only part are read, which leaves its statement open.
        numbers->Next();
        QVERIFY(numbers->CanFetchMore());
        auto cities = table(db, QStringLiteral("cities"));
        cities->Open();
        cities->Edit();
        cities->FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("Roma Capitale"));
        // The post goes through the same connection while numbers is still reading.
        cities->Post();
        // The change is seen from another connection, so it really was committed.
        QCOMPARE(committed(driver, QStringLiteral("select name from cities where id = 1")),
                 QVariant(QStringLiteral("Roma Capitale")));
        // The open statement still delivers all 1000 rows, and the cursor stays on record 2.
        QCOMPARE(numbers->RecordCount(), 1000);
        QCOMPARE(numbers->RecNo(), 2);
    }

    void plainNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");
        // plain is what IsPlainName must answer, table what IsTableName must answer.
        QTest::addColumn<bool>("table");
        QTest::newRow("word") << "cities" << true << true;
        QTest::newRow("underscore digits") << "_city_2" << true << true;
        // One dot makes a schema-qualified name: a table name, but not a plain one; two dots are
        // refused by both.
        QTest::newRow("schema") << "public.cities" << false << true;
        QTest::newRow("leading digit") << "2cities" << false << false;
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("blank") << "city name" << false << false;
        QTest::newRow("quote") << "x'y" << false << false;
        QTest::newRow("double quote") << "\"cities\"" << false << false;
        QTest::newRow("semicolon") << "a;b" << false << false;
        QTest::newRow("comment") << "a--" << false << false;
        // An accented letter is refused.
        QTest::newRow("accented") << "città" << false << false;
        QTest::newRow("two dots") << "a.b.c" << false << false;
        // 64 characters are refused by both checks.
        QTest::newRow("64 characters") << QString(64, u'a') << false << false;
    }
    void plainNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, plain);
        QFETCH(bool, table);
        QCOMPARE(SqlNames::IsPlainName(name), plain);
        QCOMPARE(SqlNames::IsTableName(name), table);
    }

    // A driver that repeats the password must never carry it into an error text.
    void errorTextHidesThePassword_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected");
        // With an empty password, the reason is passed on as it is.
        QTest::newRow("no password") << "role \"astro\" does not exist"
                                     << ""
                                     << "role \"astro\" does not exist";
        QTest::newRow("not repeated") << "timeout expired"
                                      << "s3cret!"
                                      << "timeout expired";
        // The seven-character password is replaced by six asterisks.
        QTest::newRow("long, masked") << "bad password s3cret! for astro"
                                      << "s3cret!"
                                      << "bad password ****** for astro";
        // For the short password "xy", the whole reason is withheld instead of masked.
        QTest::newRow("short, withheld") << "bad password xy for astro"
                                         << "xy"
                                         << "reason withheld: it would show the password";
    }
    void errorTextHidesThePassword()
    {
        QFETCH(QString, reason);
        QFETCH(QString, password);
        QFETCH(QString, expected);
        // The reason goes in as the database text of a connection error, with an empty driver
        // text.
        const QSqlError error(QString(), reason, QSqlError::ConnectionError);
        QCOMPARE(SqlNames::ErrorText(error, password), expected);
    }
};

NEBULIFT_TEST_CORE_MAIN(TestDataSet)
#include "tst_dataset.moc"
