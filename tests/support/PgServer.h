#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace TestSupport {

// A private PostgreSQL server for one test program: a fresh cluster (initdb) in a temporary
// folder, listening on 127.0.0.1 and a free port only, password authentication
// (scram-sha-256) for its one user. The constructor starts it, the destructor stops it by its
// PID and removes the folder.
//
// When the tests run as root the server runs as the unprivileged system user "postgres"
// (the Debian package creates it); PostgreSQL refuses to run as root, and a test has no
// business creating accounts.
//
//     TestSupport::PgServer pg;
//     QVERIFY2(pg.isRunning(), qPrintable(pg.errorString()));   // names what is missing
//     db.SetDriverName("QPSQL");
//     db.SetParams({.HostName = pg.host(), .Port = pg.port(), .Database = pg.database(),
//                   .UserName = pg.user(), .Password = pg.password()});
class PgServer
{
public:
    PgServer();
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    bool isRunning() const { return m_port != 0; }
    QString errorString() const { return m_error; }

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return m_port; }
    QString user() const { return QStringLiteral("nebulift"); }
    QString password() const { return QStringLiteral("pg-test-secret"); }
    QString database() const { return QStringLiteral("postgres"); }
    qint64 pid() const { return m_process.processId(); }

    // The folder with initdb and postgres of the newest installed server, or empty.
    static QString binDir();

private:
    void start();
    bool startOnce(const QString& bin, int port, const QString& logPath);
    void stop();

    QTemporaryDir m_root;
    QProcess m_process;
    int m_port = 0;
    QString m_error;
    bool m_dropPrivileges = false;
    unsigned m_uid = 0;
    unsigned m_gid = 0;
};

} // namespace TestSupport
