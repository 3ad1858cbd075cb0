/*
 * Finds the gallery's SQLite sample and, on first run, builds it. DefaultPath only composes a path
 * under the XDG data folder. Ensure returns at once when that path exists. Otherwise it creates
 * the folder, fills a temporary ".part" file through a named Qt SQL connection with two tables and
 * their rows, and renames it into place. Any failure along the way removes the partial file and
 * surfaces as a UserError that names the path, so callers catch just that one type.
 */
#include "gallery/SampleDatabase.h"

#include "platform/error/UserError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

namespace SampleDatabase {

QString DefaultPath()
{
    // qEnvironmentVariable gives an empty string both when the variable is unset and when it is
    // set but empty, so either case falls back to the home folder.
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty())
        data = QDir::homePath() + QStringLiteral("/.local/share");
    // For example, with XDG_DATA_HOME unset and home /home/u, the result is
    // /home/u/.local/share/nebulift/gallery.sqlite.
    return data + QStringLiteral("/nebulift/gallery.sqlite");
}

void Ensure(const QString& path)
{
    // Only existence is checked: whatever file sits at the path is taken as the sample and never
    // rebuilt.
    if (QFileInfo::exists(path))
        return;
    // mkpath also succeeds when the folder already exists, so only a real failure to create it
    // throws.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw UserError(QStringLiteral("Cannot create the folder of %1").arg(path));
    // Built under a temporary name, so that a run that stops half-way leaves no half sample.
    const QString partial = path + QStringLiteral(".part");
    // Clears a leftover partial file so that the create table statements start on an empty
    // database instead of failing on tables already present.
    QFile::remove(partial);
    const QString connection = QStringLiteral("gallery-sample");
    QString failure;
    {
        // The QSqlDatabase and QSqlQuery live in this inner block so that both are destroyed
        // before removeDatabase runs below; Qt warns when a connection being removed is still in
        // use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(partial);
        // A failed open leaves failure set and skips the statements; the shared tail below then
        // removes the partial file and throws.
        if (!db.open()) {
            failure = db.lastError().text();
        } else {
            QSqlQuery query(db);
            const QStringList statements{
                QStringLiteral("create table provinces (code char(2) primary key, name "
                               "varchar(30) not null, region varchar(30))"),
                QStringLiteral("create table cities (id integer primary key, name varchar(40) "
                               "not null, province char(2) references provinces(code), "
                               "population integer, capoluogo char(1), founded date, notes "
                               "varchar(60))"),
                QStringLiteral("insert into provinces values ('TO', 'Torino', 'Piemonte'), "
                               "('AO', 'Aosta', 'Valle d''Aosta'), ('MI', 'Milano', "
                               "'Lombardia'), ('BG', 'Bergamo', 'Lombardia'), ('VE', "
                               "'Venezia', 'Veneto'), ('GE', 'Genova', 'Liguria'), ('BO', "
                               "'Bologna', 'Emilia-Romagna'), ('FI', 'Firenze', 'Toscana'), "
                               "('RM', 'Roma', 'Lazio'), ('NA', 'Napoli', 'Campania'), ('PA', "
                               "'Palermo', 'Sicilia'), ('CA', 'Cagliari', 'Sardegna')"),
                QStringLiteral(
                    "insert into cities (name, province, population, capoluogo, founded, notes) "
                    "values ('Torino', 'TO', 848885, 'S', '0028-01-01', 'Mole Antonelliana'), "
                    "('Pinerolo', 'TO', 35500, 'N', null, null), "
                    "('Ivrea', 'TO', 23300, 'N', null, 'Carnevale'), "
                    "('Aosta', 'AO', 33900, 'S', '0025-01-01', null), "
                    "('Milano', 'MI', 1371498, 'S', null, 'Duomo'), "
                    "('Monza', 'MI', 123000, 'N', null, null), "
                    "('Bergamo', 'BG', 120300, 'S', null, 'Città alta'), "
                    "('Venezia', 'VE', 250369, 'S', '0421-03-25', 'Laguna'), "
                    "('Chioggia', 'VE', 48700, 'N', null, null), "
                    "('Genova', 'GE', 558745, 'S', null, 'Lanterna'), "
                    "('Bologna', 'BO', 387971, 'S', null, 'Portici'), "
                    "('Imola', 'BO', 69800, 'N', null, null), "
                    "('Firenze', 'FI', 360930, 'S', null, 'Ponte Vecchio'), "
                    "('Prato', 'FI', 195700, 'X', null, 'Provincia propria dal 1992'), "
                    "('Roma', 'RM', 2749031, 'S', '-0752-04-21', 'Colosseo'), "
                    "('Tivoli', 'RM', 55500, 'N', null, 'Villa d''Este'), "
                    "('Napoli', 'NA', 909048, 'S', null, 'Vesuvio'), "
                    "('Pozzuoli', 'NA', 76400, 'N', null, null), "
                    "('Palermo', 'PA', 630828, 'S', null, null), "
                    "('Cagliari', 'CA', 149257, 'S', null, 'Poetto')")};
            // Statements run in list order, so provinces exist before cities that reference their
            // codes. The first failing statement stops the loop and its error text becomes the
            // message. The cities insert omits id, so SQLite assigns it as the integer primary
            // key.
            for (const QString& sql : statements)
                if (!query.exec(sql)) {
                    failure = query.lastError().text();
                    break;
                }
            // Finishing the query and closing the database release the file before it is renamed.
            query.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    // The rename is tried only after every statement succeeded. QFile::rename does not overwrite,
    // so a file appearing at the path meanwhile also lands here, reported as "cannot rename it".
    if (!failure.isEmpty() || !QFile::rename(partial, path)) {
        QFile::remove(partial);
        throw UserError(
            QStringLiteral("Cannot create the sample database %1: %2")
                .arg(path, failure.isEmpty() ? QStringLiteral("cannot rename it") : failure));
    }
}

} // namespace SampleDatabase
