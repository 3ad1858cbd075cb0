/*
 * Base class for test servers that run as Python scripts. run() starts the interpreter and takes
 * the listening port from the first line the script prints. log() and clearLog() read and empty
 * the script's log file, and reset() empties the served folder between cases. The destructor stops
 * the process.
 */
#include "tests/support/ScriptServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace TestSupport {

ScriptServer::ScriptServer(const QString& logName) : m_logName(logName) {}

ScriptServer::~ScriptServer()
{
    // Sends SIGTERM and gives the script five seconds to exit before SIGKILL.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

QString ScriptServer::python()
{
    return QStringLiteral("/usr/bin/python3");
}

bool ScriptServer::foldersReady()
{
    if (m_root.isValid() && m_work.isValid())
        return true;
    m_error = QStringLiteral("cannot create temporary folders");
    return false;
}

void ScriptServer::run(const QString& name, const QStringList& args, int waitMs)
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(python(), args);
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(python(), m_process.errorString());
        return;
    }
    QDeadlineTimer deadline(waitMs);
    QByteArray out;
    // Reads until the first full line, the deadline or the exit of the process. A script printing
    // "PORT 40123\n" sets m_port to 40123; any other first line leaves the port at 0, and the
    // error then carries both output streams.
    while (!out.contains('\n') && !deadline.hasExpired() &&
           m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        out += m_process.readAllStandardOutput();
    }
    const QByteArray line = out.left(out.indexOf('\n')).trimmed();
    if (line.startsWith("PORT "))
        m_port = quint16(line.mid(5).toUInt());
    if (m_port == 0)
        m_error = QStringLiteral("%1 did not start: %2 %3")
                      .arg(name, QString::fromUtf8(out),
                           QString::fromUtf8(m_process.readAllStandardError()));
}

QStringList ScriptServer::log() const
{
    QFile file(logFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    // A trailing newline leaves an empty last piece, which is dropped along with any blank line.
    lines.removeAll(QString());
    return lines;
}

void ScriptServer::clearLog()
{
    QFile file(logFile());
    file.resize(0);
}

void ScriptServer::reset()
{
    // The folder itself stays: the server holds it as its root.
    const QDir root(m_root.path());
    const auto entries =
        root.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // A symbolic link to a folder is removed as a link, so what it points to outside the root
        // is left alone.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
    clearLog();
}

} // namespace TestSupport
