#pragma once

// The two real databases the data tests run against, side by side: a SQLite file in the test's
// private folder and a private PostgreSQL server (PgServer). Header-only, for the test programs
// that link the data layer (nebulift_data).
//
//     void initTestCase() { QVERIFY2(dbs.open(), qPrintable(dbs.errorString())); }
//     void someCase_data() { TestSupport::AddDriverRows(); }        // column "driver"
//     void someCase() { QFETCH(QString, driver); TDatabase& db = dbs.get(driver); ... }
//
// A missing driver or server makes open() fail with the Debian package to install.

#include "data/Database.h"
#include "platform/error/UserError.h"
#include "tests/support/PgServer.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace TestSupport {

inline const QString SqliteDriver = QStringLiteral("QSQLITE");
inline const QString PgDriver = QStringLiteral("QPSQL");

// One row per driver; extra columns of a case table go through AddDriverRowsWith.
inline void AddDriverRows()
{
    QTest::addColumn<QString>("driver");
    QTest::newRow("sqlite") << SqliteDriver;
    QTest::newRow("postgresql") << PgDriver;
}

class TestDatabases
{
public:
    bool open()
    {
        if (!m_folder.isValid()) {
            m_error = QStringLiteral("cannot create the test's private folder");
            return false;
        }
        QStringList errors;
        for (const QString& driver : {SqliteDriver, PgDriver})
            if (!QSqlDatabase::isDriverAvailable(driver))
                errors << TDatabase::MissingDriverText(driver);
        if (!errors.isEmpty()) {
            m_error = errors.join(QStringLiteral("; "));
            return false;
        }
        m_pg = std::make_unique<PgServer>();
        if (!m_pg->isRunning()) {
            m_error = m_pg->errorString();
            return false;
        }
        try {
            m_sqlite.SetDatabaseName(QStringLiteral("Lite"));
            m_sqlite.SetDriverName(SqliteDriver);
            m_sqlite.SetParams({.Database = sqliteFile()});
            m_sqlite.Open();
            m_postgres.SetDatabaseName(QStringLiteral("Pg"));
            m_postgres.SetDriverName(PgDriver);
            m_postgres.SetParams(pgParams());
            m_postgres.Open();
        } catch (const UserError& e) {
            m_error = e.text();
            return false;
        }
        return true;
    }

    QString errorString() const { return m_error; }
    TDatabase& get(const QString& driver) { return driver == PgDriver ? m_postgres : m_sqlite; }
    PgServer& pg() { return *m_pg; }
    QString sqliteFile() const { return m_folder.filePath(QStringLiteral("test.sqlite")); }
    QString folder() const { return m_folder.path(); }
    TConnectionParams pgParams() const
    {
        return {.HostName = m_pg->host(),
                .Port = m_pg->port(),
                .Database = m_pg->database(),
                .UserName = m_pg->user(),
                .Password = m_pg->password()};
    }
    // Parameters for a second connection to the same database (what another program sees).
    TConnectionParams paramsFor(const QString& driver) const
    {
        return driver == PgDriver ? pgParams() : TConnectionParams{.Database = sqliteFile()};
    }

    // Runs statements on the database directly, outside the data layer; throws UserError.
    static void exec(TDatabase& db, const QStringList& statements)
    {
        QSqlQuery query(db.Connection());
        for (const QString& sql : statements)
            if (!query.exec(sql))
                throw UserError(sql + QStringLiteral(": ") + query.lastError().text());
        query.finish();
    }
    static QVariant scalar(TDatabase& db, const QString& sql)
    {
        QSqlQuery query(db.Connection());
        if (!query.exec(sql) || !query.next())
            throw UserError(sql + QStringLiteral(": ") + query.lastError().text());
        const QVariant value = query.value(0);
        query.finish();
        return value;
    }

    // The sample the tests share: three cities (in the order Roma, Rovigo, Torino by key)
    // and a few people who live in them.
    static void createSample(TDatabase& db)
    {
        const bool pg = db.DriverName() == PgDriver;
        const QString key =
            pg ? QStringLiteral("serial primary key") : QStringLiteral("integer primary key");
        exec(db, {QStringLiteral("drop table if exists people"),
                  QStringLiteral("drop table if exists cities"),
                  QStringLiteral("create table cities (id %1, code varchar(4) not null unique, "
                                 "name varchar(40) not null, founded date, population integer, "
                                 "area double precision, capital boolean)")
                      .arg(key),
                  QStringLiteral("create table people (id %1, surname varchar(40) not null, "
                                 "city_code varchar(4), city_id integer references cities(id))")
                      .arg(key),
                  QStringLiteral("insert into cities (id, code, name, founded, population, area, "
                                 "capital) values "
                                 "(1, 'RM', 'Roma', '0753-04-21', 2750000, 1287.36, true), "
                                 "(2, 'RO', 'Rovigo', null, 50000, 108.81, false), "
                                 "(3, 'TO', 'Torino', '1800-01-01', 850000, 130.01, false)"),
                  QStringLiteral("insert into people (id, surname, city_code, city_id) values "
                                 "(1, 'Rossi', 'RM', 1), (2, 'Dell''Acqua', 'TO', 3), "
                                 "(3, 'Bianchi', null, null), (4, 'Verdi', 'RO', 2)")});
        if (pg)
            exec(db, {QStringLiteral("select setval('cities_id_seq', 3)"),
                      QStringLiteral("select setval('people_id_seq', 4)")});
    }

private:
    QTemporaryDir m_folder;
    std::unique_ptr<PgServer> m_pg;
    TDatabase m_sqlite;
    TDatabase m_postgres;
    QString m_error;
};

} // namespace TestSupport
