/*
 * Manages named SQL connections, kept in a process-wide table keyed by session and alias, so
 * datasets reach a connection through Find or Require by those names. The setters refuse changes
 * while a connection is open. Open checks the name, the alias's uniqueness and the driver, opens a
 * Qt SQL connection under a fresh numbered name, registers it and emits AfterConnect. Close emits
 * BeforeDisconnect first, then unregisters and removes the Qt connection. Readers are attached
 * with a finish callback, and FinishReads calls those callbacks before a write.
 */
#include "data/Database.h"

#include "data/SqlNames.h"
#include "platform/error/UserError.h"

#include <QHash>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// The key is the session, a separator character, then the alias. For example, Sales in sessions
// Default and Test gives two distinct keys, so one alias can be open once per session.
QString Key(const QString& DatabaseName, const QString& SessionName)
{
    return SessionName + QChar(0x1f) + DatabaseName;
}

// Open databases by session and alias; only the GUI thread uses the data layer.
QHash<QString, TDatabase*>& OpenDatabases()
{
    static QHash<QString, TDatabase*> databases;
    return databases;
}

// Numbers start at 1 and only grow, so each Open gets a Qt connection name not used before, even
// when the same alias is reopened.
int NextConnectionNumber()
{
    static int number = 0;
    return ++number;
}

} // namespace

TDatabase::TDatabase(QObject* parent) : QObject(parent) {}

TDatabase::~TDatabase()
{
    Close();
}

void TDatabase::RequireClosed(const char* What) const
{
    if (Connected())
        throw UserError(QStringLiteral("Cannot change the %1 of database \"%2\" while it is open")
                            .arg(QLatin1String(What), m_databaseName));
}

void TDatabase::SetDatabaseName(const QString& Value)
{
    RequireClosed("name");
    m_databaseName = Value;
}

void TDatabase::SetSessionName(const QString& Value)
{
    RequireClosed("session");
    // An empty session name falls back to the default session, which keeps Find and the table key
    // on the same session.
    m_sessionName = Value.isEmpty() ? DefaultSessionName() : Value;
}

void TDatabase::SetDriverName(const QString& Value)
{
    RequireClosed("driver");
    m_driverName = Value;
}

void TDatabase::SetParams(const TConnectionParams& Value)
{
    RequireClosed("connection parameters");
    m_params = Value;
}

QString TDatabase::MissingDriverText(const QString& DriverName)
{
    static const QHash<QString, QString> packages{
        {QStringLiteral("QSQLITE"), QStringLiteral("libqt6sql6-sqlite")},
        {QStringLiteral("QPSQL"), QStringLiteral("libqt6sql6-psql")},
        {QStringLiteral("QODBC"), QStringLiteral("libqt6sql6-odbc")},
        {QStringLiteral("QMYSQL"), QStringLiteral("libqt6sql6-mysql")},
        {QStringLiteral("QIBASE"), QStringLiteral("libqt6sql6-ibase")}};
    // A driver missing from the table gets the message without a package part.
    const QString name = packages.value(DriverName);
    const QString package =
        name.isEmpty() ? QString() : QStringLiteral(" (Debian package %1)").arg(name);
    return QStringLiteral("The Qt SQL driver %1 is not installed%2").arg(DriverName, package);
}

QString OpenSqlConnection(const QString& driver, const QString& name,
                          const TConnectionParams& params)
{
    QString error;
    {
        // The handle lives in this inner scope so that none remains when removeDatabase runs
        // below.
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
        db.setHostName(params.HostName);
        // The default Port of -1, or any value up to 0, leaves the driver's own port in place.
        if (params.Port > 0)
            db.setPort(params.Port);
        db.setDatabaseName(params.Database);
        db.setUserName(params.UserName);
        db.setPassword(params.Password);
        db.setConnectOptions(params.Options);
        if (!db.open())
            error = SqlNames::ErrorText(db.lastError(), params.Password);
    }
    if (!error.isEmpty())
        QSqlDatabase::removeDatabase(name);
    return error;
}

void TDatabase::Open()
{
    if (Connected())
        return;
    if (m_databaseName.isEmpty())
        throw UserError(QStringLiteral("Cannot open a database without a name"));
    const QString key = Key(m_databaseName, m_sessionName);
    // This check runs before any connection is made, so a duplicate alias fails without contacting
    // the server.
    if (OpenDatabases().contains(key))
        throw UserError(QStringLiteral("Cannot open database \"%1\": another database of session "
                                       "\"%2\" is open under that name")
                            .arg(m_databaseName, m_sessionName));
    if (!QSqlDatabase::isDriverAvailable(m_driverName))
        throw UserError(QStringLiteral("Cannot open database \"%1\": %2")
                            .arg(m_databaseName, MissingDriverText(m_driverName)));

    const QString connectionName =
        QStringLiteral("nebulift-%1-%2").arg(NextConnectionNumber()).arg(m_databaseName);
    const QString error = OpenSqlConnection(m_driverName, connectionName, m_params);
    if (!error.isEmpty())
        throw UserError(
            QStringLiteral("Cannot open database \"%1\": %2").arg(m_databaseName, error));
    if (m_driverName == QLatin1String("QSQLITE")) {
        // SQLite leaves foreign keys unchecked unless asked, per connection.
        QSqlDatabase::database(connectionName, false)
            .exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    }
    // The connection name is set only after every step has succeeded. Connected reads it, so a
    // failed Open leaves the database closed and unregistered.
    m_connectionName = connectionName;
    OpenDatabases().insert(key, this);
    Q_EMIT AfterConnect();
}

void TDatabase::Close()
{
    if (!Connected())
        return;
    // Datasets close themselves on this signal, so no result outlives the connection.
    Q_EMIT BeforeDisconnect();
    // Readers are dropped here without their finish callbacks being called.
    m_readers.clear();
    OpenDatabases().remove(Key(m_databaseName, m_sessionName));
    {
        // The handle is scoped so it is released before removeDatabase runs.
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
    m_connectionName.clear();
}

bool TDatabase::Connected() const
{
    return !m_connectionName.isEmpty();
}

QSqlDatabase TDatabase::Connection() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

TDatabase* TDatabase::Find(const QString& DatabaseName, const QString& SessionName)
{
    // An empty session name means the default session, as in SetSessionName.
    return OpenDatabases().value(
        Key(DatabaseName, SessionName.isEmpty() ? DefaultSessionName() : SessionName), nullptr);
}

TDatabase& TDatabase::Require(const QString& DatabaseName, const QString& SessionName)
{
    if (TDatabase* db = Find(DatabaseName, SessionName))
        return *db;
    throw UserError(
        QStringLiteral("Database \"%1\" is not open in session \"%2\"")
            .arg(DatabaseName, SessionName.isEmpty() ? DefaultSessionName() : SessionName));
}

void TDatabase::FinishReads()
{
    // Finishing may detach readers; work on a copy.
    const auto readers = m_readers;
    // Callbacks run in the order the readers were attached.
    for (const auto& reader : readers)
        reader.second();
}

void TDatabase::AttachReader(QObject* Reader, std::function<void()> Finish)
{
    // Detaching first means a reader attached twice keeps one entry, holding the latest callback.
    DetachReader(Reader);
    m_readers.append({Reader, std::move(Finish)});
}

void TDatabase::DetachReader(QObject* Reader)
{
    m_readers.removeIf([Reader](const auto& entry) { return entry.first == Reader; });
}
