/*
 * Opens Qt SQL connections described by a connection string, each component under its own
 * registered connection name. Open and Close emit the before and after signals around DoConnect
 * and Drop. TMyADOConnection overrides DoConnect so that its first open alone falls back from the
 * design-time string to the registry and then to the listed passwords.
 */
#include "dbcontrols/MyADOConnection.h"

#include "data/Database.h"
#include "data/SqlNames.h"
#include "dbcontrols/ConnectionString.h"
#include "platform/error/UserError.h"
#include "platform/registry/Registry.h"

#include <QAtomicInteger>

namespace {

QString NewConnectionName()
{
    // The atomic counter gives each instance its own name, such as TADOConnection-1 and
    // TADOConnection-2, so no two components share a QSqlDatabase entry.
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("TADOConnection-%1").arg(++counter);
}

} // namespace

TADOConnection::TADOConnection(QObject* parent)
    : QObject(parent), m_connectionName(NewConnectionName())
{
}

TADOConnection::~TADOConnection()
{
    Drop();
}

void TADOConnection::Open()
{
    if (Connected())
        return;
    Q_EMIT BeforeConnect(this);
    DoConnect();
    Q_EMIT AfterConnect(this);
}

void TADOConnection::Close()
{
    if (!Connected())
        return;
    Q_EMIT BeforeDisconnect(this);
    Drop();
    Q_EMIT AfterDisconnect(this);
}

bool TADOConnection::Connected() const
{
    // contains comes first so that an unknown name is never looked up, and the false argument
    // keeps this check from opening the connection.
    return QSqlDatabase::contains(m_connectionName) &&
           QSqlDatabase::database(m_connectionName, false).isOpen();
}

QSqlDatabase TADOConnection::Connection() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

void TADOConnection::Drop()
{
    if (!QSqlDatabase::contains(m_connectionName))
        return;
    QSqlDatabase::database(m_connectionName, false).close();
    QSqlDatabase::removeDatabase(m_connectionName);
}

void TADOConnection::DoConnect()
{
    // The count rises before anything can throw, so failed attempts are counted too.
    ++m_attempts;
    Drop();
    const ConnectionString::QtConnection target =
        ConnectionString::ToQt(m_connectionString, m_defaultDatabase);
    if (target.provider.isEmpty())
        throw UserError(QStringLiteral("The connection string names no provider"));
    QString driver;
    // Provider names match Qt driver names in any case, and the driver's own spelling is kept: a
    // provider qpsql selects QPSQL.
    for (const QString& available : QSqlDatabase::drivers())
        if (available.compare(target.provider, Qt::CaseInsensitive) == 0)
            driver = available;
    if (driver.isEmpty())
        throw UserError(QStringLiteral("Cannot connect: %1")
                            .arg(TDatabase::MissingDriverText(target.provider)));

    const TConnectionParams& params = target.params;
    // The place named in errors is just the database without a host, or else, for example, sales
    // on db1:5432; the port is left out when it is zero or less.
    const QString where =
        params.HostName.isEmpty()
            ? params.Database
            : QStringLiteral("%1 on %2%3")
                  .arg(params.Database, params.HostName,
                       params.Port > 0 ? QStringLiteral(":%1").arg(params.Port) : QString());
    const QString failure = OpenSqlConnection(driver, m_connectionName, params);
    if (!failure.isEmpty())
        throw UserError(QStringLiteral("Cannot connect to the %1 database %2 as \"%3\": %4")
                            .arg(driver, where, params.UserName, failure));
}

TMyADOConnection::TMyADOConnection(QObject* parent) : TADOConnection(parent)
{
    SetLoginPrompt(false);
}

TMyADOConnection::~TMyADOConnection() = default;

void TMyADOConnection::ReplaceConnectionString(const QString& Key, const QString& Value)
{
    SetConnectionString(ConnectionString::Replace(ConnectionString(), Key, Value));
}

QString TMyADOConnection::ConnectionStringValue(const QString& Key) const
{
    return ConnectionString::Value(ConnectionString(), Key);
}

bool TMyADOConnection::TryConnect()
{
    try {
        TADOConnection::DoConnect();
        m_lastError.clear();
        return true;
    } catch (const UserError& error) {
        m_lastError = error.text();
        return false;
    }
}

void TMyADOConnection::DoConnect()
{
    if (!m_firstConnect) {
        TADOConnection::DoConnect();
        return;
    }
    // The flag is cleared before the first attempt, so a first open that fails or throws never
    // runs the fallback again.
    m_firstConnect = false;
    if (TryConnect())
        return;
    // The design-time string did not connect: fall back to the registry.

    SetConnectionString(QString());
    try {
        TRegistry registry;
        if (registry.OpenKey(QStringLiteral("Software\\") + m_registryKey, true)) {
            const QString text = ConnectionString::FromRegistryValues(
                [&registry](const QString& name) { return registry.ReadString(name); });
            SetConnectionString(text);
            registry.CloseKey();
        }
    } catch (const UserError&) {
        // An unreadable key (a value of another type, a damaged file) leaves the string empty:
        // the attempts below then fail like any other.
        SetConnectionString(QString());
    }

    // Lines are taken in order: a user-name line only rewrites User ID, and each password line
    // rewrites Password and tries once. With one user line and two password lines, the user is
    // tried with the first password, then the second. When nothing connects, DoConnect returns
    // without throwing and LastError holds the last reason.
    for (const QString& line : std::as_const(m_multiParams)) {
        QString rest;
        switch (ConnectionString::ParseCredentialLine(line, &rest)) {
        case ConnectionString::CredentialLine::UserName:
            ReplaceConnectionString(QStringLiteral("User ID"), rest);
            break;
        case ConnectionString::CredentialLine::Password:
            ReplaceConnectionString(QStringLiteral("Password"), rest);
            // The catalog read back from the rewritten string replaces any earlier
            // DefaultDatabase.
            SetDefaultDatabase(ConnectionStringValue(QStringLiteral("Initial Catalog")));
            if (TryConnect())
                return;
            break;
        case ConnectionString::CredentialLine::Other:
            break;
        }
    }
}
