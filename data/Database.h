#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <functional>

// A named connection to a database.
//
// A program opens one TDatabase per database it uses and gives it a DatabaseName (its alias)
// within a SessionName ("Default" unless set). Datasets and the library's controls never hold
// a connection of their own: they carry the database name and session name, and whatever runs
// with those names runs on this connection.
//
//     TDatabase db;
//     db.SetDatabaseName("Sales");
//     db.SetDriverName("QPSQL");                 // or "QSQLITE" (Database = the file)
//     db.SetParams({.HostName = "127.0.0.1", .Port = 5432, .Database = "sales",
//                   .UserName = "clerk", .Password = secret});
//     db.Open();                                 // throws UserError naming what failed
//
// Error texts name the database alias and what failed, never the password.
struct TConnectionParams
{
    QString HostName = {};
    int Port = -1;
    // The server's database, or the file for SQLite.
    QString Database = {};
    QString UserName = {};
    QString Password = {};
    // Driver options in Qt's "key=value;key=value" form.
    QString Options = {};
};

// Adds the Qt SQL connection `name` for `driver` and opens it with `params`. Returns an empty
// text when it is open; otherwise the driver's reason, worded without the password, and the
// connection is removed again.
QString OpenSqlConnection(const QString& driver, const QString& name,
                          const TConnectionParams& params);

class TDatabase : public QObject
{
    Q_OBJECT

public:
    explicit TDatabase(QObject* parent = nullptr);
    ~TDatabase() override;

    // The alias datasets use to find this connection; unique within a session.
    QString DatabaseName() const { return m_databaseName; }
    void SetDatabaseName(const QString& Value);
    QString SessionName() const { return m_sessionName; }
    void SetSessionName(const QString& Value);
    // A Qt SQL driver name: "QSQLITE" or "QPSQL".
    QString DriverName() const { return m_driverName; }
    void SetDriverName(const QString& Value);
    TConnectionParams Params() const { return m_params; }
    void SetParams(const TConnectionParams& Value);

    // Opens the connection; nothing when it is open. Throws UserError when the driver is
    // missing (naming the Debian package), the alias is taken, or the server refuses.
    void Open();
    void Close();
    bool Connected() const;
    void SetConnected(bool Value) { Value ? Open() : Close(); }

    // The open connection under its Qt connection name, for the data layer.
    QSqlDatabase Connection() const;

    // The open database with these names, or nullptr.
    static TDatabase* Find(const QString& DatabaseName, const QString& SessionName);
    // The open database with these names; throws UserError naming them when there is none.
    static TDatabase& Require(const QString& DatabaseName, const QString& SessionName);
    // The session every database and dataset belongs to unless told otherwise.
    static QString DefaultSessionName() { return QStringLiteral("Default"); }

    // Data-changing statements call this first: SQLite commits a statement only once no
    // other statement of its connection is still reading, so the datasets open on this
    // connection finish reading before anything is written.
    void FinishReads();
    // Datasets announce themselves while they hold an open result.
    void AttachReader(QObject* Reader, std::function<void()> Finish);
    void DetachReader(QObject* Reader);

    // A readable description of a driver problem, naming the Debian package that provides it.
    static QString MissingDriverText(const QString& DriverName);

Q_SIGNALS:
    void AfterConnect();
    void BeforeDisconnect();

private:
    void RequireClosed(const char* What) const;

    QString m_databaseName;
    QString m_sessionName = DefaultSessionName();
    QString m_driverName = QStringLiteral("QSQLITE");
    TConnectionParams m_params;
    QString m_connectionName;
    QList<QPair<QObject*, std::function<void()>>> m_readers;
};
