// Walking a large table: the data layer's cursor (TTable, First..Eof) beside a plain QSqlQuery
// loop over the same rows, each in a process of its own so that peak memory is its own.
//
//     databench generate FILE ROWS     creates the SQLite table "rows" in FILE
//     databench dataset FILE           walks it with TTable, reading every field
//     databench query FILE             walks it with QSqlQuery (default, scrollable)
//     databench forward FILE           walks it with QSqlQuery set forward-only
//
// Each walk prints "<mode> <rows> <seconds> <peak-kB>".

#include "data/DBTables.h"
#include "data/Database.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <cstdio>
#include <sys/resource.h>

namespace {

long PeakKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int Generate(const QString& file, int rows)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("gen"));
    db.setDatabaseName(file);
    if (!db.open()) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(file));
        return 1;
    }
    QSqlQuery q(db);
    q.exec(QStringLiteral("drop table if exists rows"));
    q.exec(QStringLiteral("create table rows (id integer primary key, name varchar(40), "
                          "city varchar(40), amount double precision, born date, active boolean)"));
    db.transaction();
    q.prepare(QStringLiteral("insert into rows values (?, ?, ?, ?, ?, ?)"));
    const QDate start(1950, 1, 1);
    for (int i = 1; i <= rows; ++i) {
        q.addBindValue(i);
        q.addBindValue(QStringLiteral("Name %1").arg(i));
        q.addBindValue(QStringLiteral("City %1").arg(i % 977));
        q.addBindValue(i * 1.25);
        q.addBindValue(start.addDays(i % 20000));
        q.addBindValue(i % 3 == 0);
        if (!q.exec()) {
            std::fprintf(stderr, "%s\n", qPrintable(q.lastError().text()));
            return 1;
        }
    }
    db.commit();
    return 0;
}

// What each walk does with a row: every value is taken and looked at, so nothing can be
// skipped, but none is formatted as text (which would time the formatting, not the walk).
struct Sink
{
    qint64 bytes = 0;
    void take(const QVariant& v)
    {
        if (v.metaType().id() == QMetaType::QString)
            bytes += static_cast<const QString*>(v.constData())->size();
        else
            bytes += v.isNull() ? 0 : 1;
    }
};

int WalkDataSet(const QString& file, Sink& sink)
{
    TDatabase db;
    db.SetDatabaseName(QStringLiteral("Bench"));
    db.SetParams({.Database = file});
    db.Open();
    TTable table;
    table.SetDatabase(db);
    table.SetTableName(QStringLiteral("rows"));
    table.Open();
    const QList<TField*> fields = table.FieldList();
    int rows = 0;
    for (table.First(); !table.Eof(); table.Next()) {
        for (const TField* field : fields)
            sink.take(field->AsVariant());
        ++rows;
    }
    return rows;
}

int WalkQuery(const QString& file, bool forwardOnly, Sink& sink)
{
    int rows = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("q"));
        db.setDatabaseName(file);
        db.open();
        QSqlQuery q(db);
        q.setForwardOnly(forwardOnly);
        q.exec(QStringLiteral("select * from rows order by id"));
        const int columns = 6;
        while (q.next()) {
            for (int i = 0; i < columns; ++i)
                sink.take(q.value(i));
            ++rows;
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("q"));
    return rows;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: databench generate FILE ROWS | dataset|query|forward FILE\n");
        return 2;
    }
    const QString mode = args[1];
    const QString file = args[2];
    if (mode == QLatin1String("generate"))
        return Generate(file, args.value(3, QStringLiteral("100000")).toInt());

    Sink sink;
    QElapsedTimer timer;
    timer.start();
    int rows = 0;
    try {
        if (mode == QLatin1String("dataset"))
            rows = WalkDataSet(file, sink);
        else if (mode == QLatin1String("query"))
            rows = WalkQuery(file, false, sink);
        else if (mode == QLatin1String("forward"))
            rows = WalkQuery(file, true, sink);
        else
            return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("%s %d %.3f %ld %lld\n", qPrintable(mode), rows, seconds, PeakKb(),
                static_cast<long long>(sink.bytes));
    return 0;
}
