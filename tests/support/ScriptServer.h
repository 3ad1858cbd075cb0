#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace TestSupport {

// What the loopback test servers share: a Python script of this folder run as a child
// process on 127.0.0.1 (or ::1 when asked), which listens on a free port and prints it as
// "PORT <n>", serves a fresh temporary folder and writes what it saw to a log file, one
// event a line. The destructor stops the process (this program's own child, by its PID).
class ScriptServer
{
public:
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    bool isRunning() const { return m_port != 0; }
    QString errorString() const { return m_error; }

    // The loopback address listened on: "127.0.0.1" or "::1".
    QString host() const { return m_host; }
    quint16 port() const { return m_port; }
    // "127.0.0.1:port" or "[::1]:port", as a user writes the server.
    QString hostPort() const
    {
        const QString host = m_host.contains(u':') ? u'[' + m_host + u']' : m_host;
        return host + u':' + QString::number(m_port);
    }
    QString root() const { return m_root.path(); }

    // What the server saw so far, one entry per event.
    QStringList log() const;
    // Clears the log, so a test can look only at what follows.
    void clearLog();
    // Empties the served folder and clears the log: for what a row can see, the server is
    // as a new one, without the second or more a new one takes to start.
    void reset();

    // The Debian interpreter, which has the servers' Python packages; another python3 may
    // come first on PATH.
    static QString python();

protected:
    // `logName`: the log's file name in the working folder.
    explicit ScriptServer(const QString& logName);
    ~ScriptServer();

    // Runs python() with `args` and waits up to `waitMs` for the port; otherwise
    // errorString() says why, starting with `name` ("FTP server").
    void run(const QString& name, const QStringList& args, int waitMs);
    // False, with errorString() set, when a temporary folder could not be made.
    bool foldersReady();
    QString logFile() const { return m_work.filePath(m_logName); }

    QTemporaryDir m_root;
    QTemporaryDir m_work; // the log and whatever else the server writes for the test
    QString m_error;
    QString m_host = QStringLiteral("127.0.0.1");

private:
    QString m_logName;
    QProcess m_process;
    quint16 m_port = 0;
};

} // namespace TestSupport
