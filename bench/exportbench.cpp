// Export of a large table from SQLite through the data grid into an .xlsx workbook: the
// grid's own DataExport, timed, with the process's peak memory.
//
//     exportbench WORKFOLDER [ROWS]
//
// Prints one line: "rows cells seconds cells_per_second peak_mb workbook_bytes cpu_seconds
// deflate_level" (the zlib level the workbook was packed with; -1: the library's default).

#include "data/DBTables.h"
#include "data/Database.h"
#include "dbcontrols/MyDBGrid.h"
#include "platform/spreadsheet/DeflateLevel.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QUrl>

#include <sys/resource.h>

#include <cstdio>

namespace {

// Takes the place of the desktop's file viewer: the export hands the finished workbook to
// QDesktopServices, which calls this slot instead of launching anything, so the run stays
// unattended and the workbook's path is known.
class NoViewer : public QObject
{
    Q_OBJECT
public:
    // Empty until the export asks to show a workbook; main then reports failure with status 1 and
    // a workbook size of 0.
    QString opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened = url.toLocalFile(); }
};

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: exportbench WORKFOLDER [ROWS]\n");
        return 2;
    }
    const QString work = QString::fromLocal8Bit(argv[1]);
    // A count that is not a number gives 0 rows through atoi.
    const int rows = argc > 2 ? std::atoi(argv[2]) : 100000;
    // Workbooks go to the documents folder; here that is the work folder.
    const QString config = work + QStringLiteral("/config");
    // The config file is written and XDG_CONFIG_HOME set before QApplication exists, so the
    // documents folder resolves to WORKFOLDER/documents for this process.
    QDir().mkpath(config);
    QDir().mkpath(work + QStringLiteral("/documents"));
    QFile dirs(config + QStringLiteral("/user-dirs.dirs"));
    if (!dirs.open(QIODevice::WriteOnly))
        return 1;
    dirs.write("XDG_DOCUMENTS_DIR=\"" + QFile::encodeName(work) + "/documents\"\n");
    dirs.close();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));

    QApplication app(argc, argv);
    NoViewer viewer;
    // The slot is found by the name "open", so renaming it would silently route file URLs
    // elsewhere.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &viewer, "open");

    TDatabase db;
    db.SetDatabaseName(QStringLiteral("Bench"));
    db.SetDriverName(QStringLiteral("QSQLITE"));
    TConnectionParams params;
    params.Database = work + QStringLiteral("/export.sqlite");
    db.SetParams(params);
    db.Open();
    {
        QSqlQuery query(db.Connection());
        query.exec(QStringLiteral("drop table if exists sales"));
        query.exec(QStringLiteral(
            "create table sales (id integer primary key, customer varchar(40), city varchar(30), "
            "province char(2), amount double precision, quantity integer, day date, paid "
            "char(1), agent varchar(20), note varchar(60))"));
        // One statement builds every row from the counter i; for i = 27, province is char(65+1,
        // 65+6) = "BG" and paid is 'N' because 27 is divisible by 3.
        query.exec(
            QStringLiteral(
                "with recursive n(i) as (select 1 union all select i + 1 from n where i < %1) "
                "insert into sales select i, 'Customer ' || i, 'City ' || (i % 500), "
                "char(65 + i % 26, 65 + i % 7), round(i * 1.37, 2), i % 90, "
                "date('2020-01-01', '+' || (i % 1500) || ' days'), "
                "case when i % 3 = 0 then 'N' else 'S' end, 'Agent ' || (i % 40), "
                "'Order ' || i || ' shipped by road' from n")
                .arg(rows));
        query.finish();
    }
    TTable table;
    table.SetDatabase(db);
    table.SetTableName(QStringLiteral("sales"));
    table.Open();
    TDataSource source;
    source.SetDataSet(&table);
    TMyDBGrid grid;
    grid.SetDataSource(&source);

    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    // User plus system CPU seconds so far; subtracted later so creating the table is not counted.
    const double cpuBefore = before.ru_utime.tv_sec + before.ru_utime.tv_usec / 1e6 +
                             before.ru_stime.tv_sec + before.ru_stime.tv_usec / 1e6;
    QElapsedTimer timer;
    timer.start();
    grid.DataExport(&grid, &grid);
    const double seconds = timer.nsecsElapsed() / 1e9;

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Widened to 64 bits before multiplying; with ten fields, 100000 rows give 1,000,000 cells.
    const qint64 cells = qint64(rows) * grid.FieldCount();
    const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                       usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6 - cpuBefore;
    // ru_maxrss is in kilobytes on Linux, so dividing by 1024 prints megabytes.
    std::printf("%d %lld %.3f %.0f %.1f %lld %.3f %d\n", rows, static_cast<long long>(cells),
                seconds, cells / seconds, usage.ru_maxrss / 1024.0,
                static_cast<long long>(QFileInfo(viewer.opened).size()), cpu,
                Spreadsheet::LastDeflateLevel());
    return viewer.opened.isEmpty() ? 1 : 0;
}

#include "exportbench.moc"
