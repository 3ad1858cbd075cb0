#pragma once

// What the test programs of unattended runs share: the real program started the way cron
// starts it, the settings it reads, servers that meet it at work, and checks of what it left
// in the source folder and on the server.

#include "settings/Config.h"
#include "tests/support/FtpServer.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace UnattendedTest {

// Incompressible image data, so packing takes as long and as much room as the data itself.
QByteArray Noise(qsizetype bytes, quint32 seed);

// The archives still being written (or left by a killed run) in `folder`.
QStringList Temporaries(const QString& folder);

// A server that holds every store until the test lets it go: a run meets it at work
// whatever the machine's speed.
struct HeldServer
{
    QTemporaryDir gate;
    TestSupport::FtpServer server{Held(gate)};

    static TestSupport::FtpServer::Options Held(const QTemporaryDir& gate)
    {
        TestSupport::FtpServer::Options options;
        options.fault = QStringLiteral("hold-stor-until:") + gate.filePath(QStringLiteral("go"));
        return options;
    }
    bool letGo() { return QFile(gate.filePath(QStringLiteral("go"))).open(QIODevice::WriteOnly); }
};

QStringList Archives(const QString& folder);

// Every file on the server, hidden temporary names included.
QStringList ServerFiles(const QString& root);

void EmptyFolder(const QString& folder);

// Why the archive on the server is not whole with exactly `names`; empty when it is.
QString NotWhole(const QString& archive, QStringList names);

// The lines of the server's log from `from` on that begin with `command`.
qsizetype Commands(const QStringList& log, qsizetype from, const QString& command);

// Stores the settings a run reads, with a quick interval of the unattended run (QuickRun).
void StoreSettings(const QString& folder, const QString& server, const QString& user,
                   bool deleteZip = true);

// An unattended run looks for its files every 50 ms instead of every two seconds: the cases
// check what a run does, not how long it waits before it starts.
void QuickRun(TConfig& config);

QString Program();

// The environment cron gives a run: no display, no desktop session.
QProcessEnvironment CronEnvironment();

// The local minutes from `from` to now, as "HH:MM".
QStringList MinutesSince(const QDateTime& from);

struct Run
{
    int exitCode = -1;
    QString errors;
    QString output;
};

// Runs the program with `parameters` to its end. `wrapper`, when given, is a command that
// runs the program with the parameters after it; `dataHome`, when given, is the run's
// XDG_DATA_HOME; `workingFolder` its working folder.
Run Start(const QStringList& parameters, const QStringList& wrapper = {},
          const QString& dataHome = QString(), const QString& workingFolder = {});

} // namespace UnattendedTest
