/*
 * Helpers the unattended tests share. They start the built program in a cron-like environment and
 * wait for it, store the settings it reads, and afterwards inspect the source folder, the server
 * folder and the server's log. Start builds on CronEnvironment and Program. StoreSettings calls
 * QuickRun before saving, so every stored record carries the short interval.
 */
#include "tests/app/UnattendedTest.h"

#include "settings/Config.h"
#include "tests/support/ZipCheck.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace UnattendedTest {

QByteArray Noise(qsizetype bytes, quint32 seed)
{
    // Rounds up to whole 32-bit words: 10 bytes fill 3 words (12 bytes), and only the first 10 are
    // copied into the result. The same seed gives the same bytes on every run.
    QList<quint32> words((bytes + 3) / 4);
    QRandomGenerator(seed).fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.constData()), bytes);
}

QStringList Temporaries(const QString& folder)
{
    // Matches only the exact form: a leading dot, the fixed stem, eight letters or digits, then
    // .part. QDir::Hidden is needed because a leading dot hides the file on Unix.
    static const QRegularExpression form(QStringLiteral("^\\.nebulift-[A-Za-z0-9]{8}\\.part$"));
    return QDir(folder).entryList(QDir::Files | QDir::Hidden).filter(form);
}

QStringList Archives(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.zip")}, QDir::Files);
}

QStringList ServerFiles(const QString& root)
{
    return QDir(root).entryList(QDir::Files | QDir::Hidden);
}

void EmptyFolder(const QString& folder)
{
    // Hidden files are listed too, so temporaries are removed as well; subfolders are left in
    // place.
    for (const QString& name : ServerFiles(folder))
        QFile::remove(folder + u'/' + name);
}

QString NotWhole(const QString& archive, QStringList names)
{
    QString error;
    // Both lists are sorted before comparing, so the order inside the archive does not matter, but
    // a missing, extra or duplicated name does.
    QStringList entries = TestSupport::CheckedZipEntries(archive, &error);
    if (!error.isEmpty())
        return archive + QStringLiteral(": ") + error;
    entries.sort();
    names.sort();
    if (entries != names)
        return archive + QStringLiteral(" holds ") + entries.join(u' ');
    return {};
}

qsizetype Commands(const QStringList& log, qsizetype from, const QString& command)
{
    qsizetype count = 0;
    // Counts prefix matches from index `from` on; with `from` at the end of the log or beyond, the
    // count is 0.
    for (qsizetype i = from; i < log.size(); ++i)
        count += log.at(i).startsWith(command) ? 1 : 0;
    return count;
}

void StoreSettings(const QString& folder, const QString& server, const QString& user,
                   bool deleteZip)
{
    // A fresh record is filled and saved, so anything a previous test stored under these names is
    // overwritten.
    TConfig config;
    config.LocalDir = folder;
    config.RecentFiles = false;
    config.FileExt = QStringLiteral("FIT");
    config.PrefixZipFile = QStringLiteral("M42");
    config.FtpServer = server;
    config.UserId = user;
    config.Password = QStringLiteral("secret");
    config.HostDir.clear();
    config.DeleteZip = deleteZip;
    QuickRun(config);
    config.Save();
}

void QuickRun(TConfig& config)
{
    config.AutoRunInterval = 50;
}

QString Program()
{
    // When the variable is unset, the path is the program's name directly under the root folder.
    return qEnvironmentVariable("NEBULIFT_BIN_DIR") + QStringLiteral("/nebulift");
}

QProcessEnvironment CronEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without these variables, Qt in the child finds no display to connect to, as under cron.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // Qt has its say about the missing session; the program keeps it out of the log.
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    return environment;
}

QStringList MinutesSince(const QDateTime& from)
{
    QStringList minutes;
    const QDateTime now = QDateTime::currentDateTime();
    // Drops the seconds of `from`, then steps 60 seconds at a time up to now. From 10:14:50 to
    // 10:16:05 this gives 10:14, 10:15 and 10:16.
    for (QDateTime at = from.addSecs(-from.time().second()); at <= now; at = at.addSecs(60))
        minutes << at.toString(QStringLiteral("HH:mm"));
    return minutes;
}

Run Start(const QStringList& parameters, const QStringList& wrapper, const QString& dataHome,
          const QString& workingFolder)
{
    QProcess process;
    QProcessEnvironment environment = CronEnvironment();
    // XDG_DATA_HOME replaces the inherited value only when given, so a test can point the run at
    // its own data folder.
    if (!dataHome.isEmpty())
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    process.setProcessEnvironment(environment);
    if (!workingFolder.isEmpty())
        process.setWorkingDirectory(workingFolder);
    if (wrapper.isEmpty())
        process.start(Program(), parameters);
    else
        process.start(wrapper.first(), wrapper.mid(1) + QStringList{Program()} + parameters);
    // A run still going after 90 seconds is killed and reported as the default Run (exit code -1,
    // no text), so a hung program fails the test instead of stalling it.
    if (!process.waitForFinished(90000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    // A crash gives exit code -1, the same as a timeout. Both streams are read only after the
    // process has ended.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardError()),
            QString::fromLocal8Bit(process.readAllStandardOutput())};
}

} // namespace UnattendedTest
