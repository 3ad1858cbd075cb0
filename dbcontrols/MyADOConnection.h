#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// A database connection described by an OLE DB style connection string (see
// ConnectionString.h for how its keywords reach Qt SQL). Open runs BeforeConnect, DoConnect and
// AfterConnect; DoConnect opens the connection or throws UserError. Error texts name the
// provider, server and database, never the password.
class TADOConnection : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString ConnectionString READ ConnectionString WRITE SetConnectionString)
    Q_PROPERTY(QString DefaultDatabase READ DefaultDatabase WRITE SetDefaultDatabase)
    Q_PROPERTY(bool LoginPrompt READ LoginPrompt WRITE SetLoginPrompt)
    Q_PROPERTY(bool Connected READ Connected WRITE SetConnected STORED false)

public:
    explicit TADOConnection(QObject* parent = nullptr);
    ~TADOConnection() override;

    QString ConnectionString() const { return m_connectionString; }
    void SetConnectionString(const QString& Value) { m_connectionString = Value; }
    // The database to work in; when set it takes the place of the string's "Initial Catalog".
    QString DefaultDatabase() const { return m_defaultDatabase; }
    void SetDefaultDatabase(const QString& Value) { m_defaultDatabase = Value; }
    // Kept for forms; there is no login dialog, credentials come from the string.
    bool LoginPrompt() const { return m_loginPrompt; }
    void SetLoginPrompt(bool Value) { m_loginPrompt = Value; }

    void Open();
    void Close();
    bool Connected() const;
    void SetConnected(bool Value) { Value ? Open() : Close(); }

    // The open connection (invalid while closed), for queries run through this component.
    QSqlDatabase Connection() const;
    // How many times the connect step has run since construction, successful or not.
    int AttemptCount() const { return m_attempts; }

Q_SIGNALS:
    void BeforeConnect(QObject* Sender);
    void AfterConnect(QObject* Sender);
    void BeforeDisconnect(QObject* Sender);
    void AfterDisconnect(QObject* Sender);

protected:
    // Opens the connection the string describes; throws UserError when it cannot.
    virtual void DoConnect();

private:
    void Drop();

    QString m_connectionString;
    QString m_defaultDatabase;
    bool m_loginPrompt = true;
    QString m_connectionName;
    int m_attempts = 0;
};

// The library's connection: when the connection string set at design time does not connect on
// the first open, it rebuilds the string from the values under the registry key
// HKEY_CURRENT_USER\Software\<RegistryKey> and tries the credentials the application lists in
// MultiParams ("user name=" lines set the user, each "password=" line makes one attempt) until
// one connects. This fallback runs once in the component's life; later opens are plain
// connects.
class TMyADOConnection : public TADOConnection
{
    Q_OBJECT
    Q_PROPERTY(QString RegistryKey READ RegistryKey WRITE SetRegistryKey)
    // Credentials come from the application at run time: read from forms, never written.
    Q_PROPERTY(QStringList MultiParams READ MultiParams WRITE SetMultiParams STORED false)

public:
    explicit TMyADOConnection(QObject* parent = nullptr);
    ~TMyADOConnection() override;

    QString RegistryKey() const { return m_registryKey; }
    void SetRegistryKey(const QString& Value) { m_registryKey = Value; }
    QStringList MultiParams() const { return m_multiParams; }
    void SetMultiParams(const QStringList& Value) { m_multiParams = Value; }

    // Rewrites one entry of ConnectionString (ConnectionString::Replace).
    void ReplaceConnectionString(const QString& Key, const QString& Value);
    // One value of ConnectionString (ConnectionString::Value); empty when the key is missing.
    QString ConnectionStringValue(const QString& Key) const;
    // Why the last attempt of the first connect failed (a missing driver with the package that
    // brings it, or the server's answer); empty when none failed or the last one connected.
    // The fallback keeps its failures quiet, so a program that finds itself unconnected reads
    // the reason here.
    QString LastError() const { return m_lastError; }

protected:
    void DoConnect() override;

private:
    // One connect step of the first connect; its failure is kept in LastError.
    bool TryConnect();

    QString m_registryKey;
    QStringList m_multiParams;
    bool m_firstConnect = true;
    QString m_lastError;
};
