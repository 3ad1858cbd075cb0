#include "tests/support/FtpServer.h"
#include "tests/support/ImageFolder.h"
#include "tests/support/SftpServer.h"
#include "tests/support/TestMain.h"
#include "tests/support/ZipCheck.h"

#include "platform/protect/Protect.h"
#include "platform/registry/Registry.h"
#include "settings/Config.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Incompressible image data, so packing takes as long and as much room as the data itself.
QByteArray Noise(qsizetype bytes, quint32 seed)
{
    QList<quint32> words((bytes + 3) / 4);
    QRandomGenerator(seed).fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.constData()), bytes);
}

// The archives still being written (or left by a killed run) in `folder`.
QStringList Temporaries(const QString& folder)
{
    static const QRegularExpression form(QStringLiteral("^\\.nebulift-[A-Za-z0-9]{8}\\.part$"));
    return QDir(folder).entryList(QDir::Files | QDir::Hidden).filter(form);
}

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

QStringList Archives(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.zip")}, QDir::Files);
}

// Every file on the server, hidden temporary names included.
QStringList ServerFiles(const QString& root)
{
    return QDir(root).entryList(QDir::Files | QDir::Hidden);
}

void EmptyFolder(const QString& folder)
{
    for (const QString& name : ServerFiles(folder))
        QFile::remove(folder + u'/' + name);
}

// Why the archive on the server is not whole with exactly `names`; empty when it is.
QString NotWhole(const QString& archive, QStringList names)
{
    QString error;
    QStringList entries = TestSupport::CheckedZipEntries(archive, &error);
    if (!error.isEmpty())
        return archive + QStringLiteral(": ") + error;
    entries.sort();
    names.sort();
    if (entries != names)
        return archive + QStringLiteral(" holds ") + entries.join(u' ');
    return {};
}

// The lines of the server's log from `from` on that begin with `command`.
qsizetype Commands(const QStringList& log, qsizetype from, const QString& command)
{
    qsizetype count = 0;
    for (qsizetype i = from; i < log.size(); ++i)
        count += log.at(i).startsWith(command) ? 1 : 0;
    return count;
}

void StoreSettings(const QString& folder, const QString& server, const QString& user,
                   bool deleteZip = true)
{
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
    config.Save();
}

QString Program()
{
    return qEnvironmentVariable("NEBULIFT_BIN_DIR") + QStringLiteral("/nebulift");
}

// The environment cron gives a run: no display, no desktop session.
QProcessEnvironment CronEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // Qt has its say about the missing session; the program keeps it out of the log.
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    return environment;
}

// The local minutes from `from` to now, as "HH:MM".
QStringList MinutesSince(const QDateTime& from)
{
    QStringList minutes;
    const QDateTime now = QDateTime::currentDateTime();
    for (QDateTime at = from.addSecs(-from.time().second()); at <= now; at = at.addSecs(60))
        minutes << at.toString(QStringLiteral("HH:mm"));
    return minutes;
}

} // namespace

// The real program, started the way cron starts it: parameters, no display.
class TestUnattended : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runEndsWithStatus_data();
    void runEndsWithStatus();
    void unreadableSettingsEndTheRun();
    void ignoredCommandLineEndsTheRun();
    void unreadableFolderFailsTheRun();
    void killedRunLeavesNoArchive();
    void secondRunOnAFolderDoesNothing();
    void overlappedRunsDeliverOneArchivePerNight();
    void killedUploadIsDeliveredByTheNextRun();
    void lyingServerNeverEndsInSuccess_data();
    void lyingServerNeverEndsInSuccess();
    void terminatedRunStopsAndSaysWhere();
    void fullDiskGivesItsReason();
    void undecryptablePasswordStopsBeforePacking_data();
    void undecryptablePasswordStopsBeforePacking();
    void options_data();
    void options();
    void onlyOwnLinesInTheLog_data();
    void onlyOwnLinesInTheLog();
    void testConnection_data();
    void testConnection();
    void untrustedServer_data();
    void untrustedServer();

private:
    struct Run
    {
        int exitCode = -1;
        QString errors;
        QString output;
    };
    // `wrapper`, when given, is a command that runs the program with the parameters after it;
    // `dataHome`, when given, is the run's XDG_DATA_HOME; `workingFolder` its working folder.
    static Run Start(const QStringList& parameters, const QStringList& wrapper = {},
                     const QString& dataHome = QString(), const QString& workingFolder = {});
};

TestUnattended::Run TestUnattended::Start(const QStringList& parameters, const QStringList& wrapper,
                                          const QString& dataHome, const QString& workingFolder)
{
    QProcess process;
    QProcessEnvironment environment = CronEnvironment();
    if (!dataHome.isEmpty())
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    process.setProcessEnvironment(environment);
    if (!workingFolder.isEmpty())
        process.setWorkingDirectory(workingFolder);
    if (wrapper.isEmpty())
        process.start(Program(), parameters);
    else
        process.start(wrapper.first(), wrapper.mid(1) + QStringList{Program()} + parameters);
    if (!process.waitForFinished(90000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardError()),
            QString::fromLocal8Bit(process.readAllStandardOutput())};
}

void TestUnattended::runEndsWithStatus_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("withImages");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("uploaded") << "secret" << true << 0;
    QTest::newRow("login refused") << "wrong" << true << 1;
    QTest::newRow("nothing to upload") << "secret" << false << 2;
}

void TestUnattended::runEndsWithStatus()
{
    QFETCH(QString, password);
    QFETCH(bool, withImages);
    QFETCH(int, exitCode);

    TestSupport::FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    TestSupport::ImageFolder images;
    TestSupport::ImageFolder storedFolder;
    QStringList frames;
    if (withImages) {
        for (int i = 1; i <= 3; ++i) {
            frames << QStringLiteral("M42_000%1.fit").arg(i);
            images.addFile(frames.last(), TestSupport::ImageFolder::fitsFrame(300000, i));
        }
    }
    {
        TConfig config;
        config.LocalDir = storedFolder.path();
        config.Hours = 12;
        config.RecentFiles = false;
        config.PrefixZipFile = QStringLiteral("OLD");
        config.FtpServer = server.hostPort();
        config.UserId = server.user();
        config.Password = password;
        config.HostDir.clear();
        config.DeleteZip = true;
        config.Save();
    }

    const Run run = Start({images.path(), QStringLiteral("6"), QStringLiteral("M42")});
    QVERIFY2(run.exitCode == exitCode,
             qPrintable(QString::number(run.exitCode) + u'\n' + run.errors));

    const QStringList arrived =
        QDir(server.root()).entryList({QStringLiteral("*.zip")}, QDir::Files);
    if (exitCode == 0) {
        QCOMPARE(arrived.size(), 1);
        QVERIFY(arrived.first().startsWith(QStringLiteral("M42 ")));
        QVERIFY2(run.errors.contains(QStringLiteral("Upload OK: ")), qPrintable(run.errors));
        // Every frame comes back out of the uploaded archive byte for byte.
        for (const QString& frame : frames) {
            QProcess unzip;
            unzip.start(QStringLiteral("unzip"),
                        {QStringLiteral("-p"), server.root() + u'/' + arrived.first(), frame});
            QVERIFY(unzip.waitForFinished(30000));
            QFile original(images.filePath(frame));
            QVERIFY(original.open(QIODevice::ReadOnly));
            QVERIFY(unzip.readAllStandardOutput() == original.readAll());
        }
    } else {
        QVERIFY(arrived.isEmpty());
    }
    // The local archive is deleted once the server holds all of it, and kept otherwise.
    QCOMPARE(QDir(images.path()).entryList({QStringLiteral("*.zip")}, QDir::Files).size(),
             exitCode == 1 ? 1 : 0);

    // What the command line set is what the settings now hold; the password only protected.
    TConfig written;
    QCOMPARE(written.LocalDir, images.path());
    QCOMPARE(written.Hours, 6);
    QCOMPARE(written.RecentFiles, true);
    QCOMPARE(written.PrefixZipFile, QStringLiteral("M42"));
    QCOMPARE(written.Password, password);
    QFile hive(written.Reg->HivePath());
    QVERIFY(hive.open(QIODevice::ReadOnly));
    const QByteArray raw = hive.readAll();
    QVERIFY(!raw.contains(password.toUtf8()));
    const QByteArray utf16(reinterpret_cast<const char*>(password.utf16()), password.size() * 2);
    QVERIFY(!raw.contains(utf16));
    QVERIFY(!raw.contains(password.toUtf8().toHex(',')));
    QVERIFY(!raw.contains(utf16.toHex(',')));
}

void TestUnattended::unreadableSettingsEndTheRun()
{
    TestSupport::ImageFolder images;
    images.addFile(QStringLiteral("M42_0001.fit"));
    const QString hivePath = TRegistry::DefaultHivePath();
    QFile hive(hivePath);
    QVERIFY(hive.open(QIODevice::WriteOnly | QIODevice::Truncate));
    hive.write("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Nebulift]\n"
               "\"Hours\"=dword:zz\n");
    hive.close();

    const Run run = Start({images.path()});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains(hivePath), qPrintable(run.errors));
    QVERIFY(QFile::remove(hivePath));
}

void TestUnattended::ignoredCommandLineEndsTheRun()
{
    // Without a display a window that ignored its command line could never be closed.
    TestSupport::ImageFolder images;
    const Run run = Start({images.path(), QStringLiteral("abc")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains(QStringLiteral("\"abc\"")), qPrintable(run.errors));
}

void TestUnattended::unreadableFolderFailsTheRun()
{
    // A folder that cannot be listed is a failure with the system's reason, not a folder
    // with nothing to upload.
    TestSupport::ImageFolder images;
    images.addFile(QStringLiteral("M42_0001.fit"));
    StoreSettings(images.path(),
                  QStringLiteral("127.0.0.1:%1").arg(TestSupport::FtpServer::closedPort()),
                  QStringLiteral("nebulift"));
    QVERIFY(::chmod(QFile::encodeName(images.path()).constData(), 0) == 0);
    // Root reads any folder; without its power to override permissions it is held to them
    // like anybody else.
    const QStringList wrapper = ::geteuid() == 0 ? QStringList{"setpriv", "--bounding-set",
                                                               "-dac_override,-dac_read_search"}
                                                 : QStringList{};
    const Run run = Start({images.path()}, wrapper);
    ::chmod(QFile::encodeName(images.path()).constData(), 0755);
    QVERIFY2(run.exitCode == 1, qPrintable(QString::number(run.exitCode) + u'\n' + run.errors));
    QVERIFY2(run.errors.contains(
                 QStringLiteral("Cannot list the source folder \"%1\": Permission denied")
                     .arg(images.path())),
             qPrintable(run.errors));
}

void TestUnattended::killedRunLeavesNoArchive()
{
    TestSupport::FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    TestSupport::ImageFolder images;
    for (int i = 1; i <= 3; ++i)
        images.addFile(QStringLiteral("M42_000%1.fit").arg(i), Noise(24 << 20, i));
    StoreSettings(images.path(), server.hostPort(), server.user());

    // Killed while packing: the archive never had its real name.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(environment);
    process.start(Program(), {images.path()});
    QVERIFY(process.waitForStarted());
    bool packing = false;
    while (process.state() == QProcess::Running && !packing) {
        packing = !Temporaries(images.path()).isEmpty();
        if (!packing)
            QThread::msleep(2);
    }
    QVERIFY2(packing, "the run ended before it was seen packing");
    process.kill(); // SIGKILL: nothing of the program runs any more
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(Archives(images.path()), QStringList());
    QCOMPARE(Temporaries(images.path()).size(), 1);

    // The next run clears what the killed one left and uploads as usual.
    const Run run = Start({images.path()});
    QVERIFY2(run.exitCode == 0, qPrintable(QString::number(run.exitCode) + u'\n' + run.errors));
    QCOMPARE(Temporaries(images.path()), QStringList());
    QCOMPARE(Archives(images.path()), QStringList()); // uploaded, then deleted as set
    QCOMPARE(Archives(server.root()).size(), 1);
}

void TestUnattended::terminatedRunStopsAndSaysWhere()
{
    // The server holds the store, so the signal meets the run in its upload.
    HeldServer held;
    const TestSupport::FtpServer& server = held.server;
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    TestSupport::ImageFolder images;
    images.addFile(QStringLiteral("M42_0001.fit"), TestSupport::ImageFolder::fitsFrame(200000));
    StoreSettings(images.path(), server.hostPort(), server.user());

    QProcess process;
    process.setProcessEnvironment(CronEnvironment());
    process.start(Program(), {images.path()});
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(server.log().contains(QStringLiteral("HOLD")), 60000);
    process.terminate(); // SIGTERM, as a shutdown or `kill` sends it
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        QFAIL(qPrintable(QStringLiteral("the run did not end after SIGTERM:\n") +
                         QString::fromLocal8Bit(process.readAllStandardError())));
    }
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 1,
             qPrintable(QString::number(process.exitCode()) + u'\n' + errors));
    // The log's last line says where it stopped, naming the archive, and only once.
    const QStringList lines = errors.split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(!lines.isEmpty() && lines.last().startsWith(QStringLiteral("Stopped while uploading "
                                                                        "\"M42 ")),
             qPrintable(errors));
    QCOMPARE(errors.count(QStringLiteral("Stopped")), 1);
    QVERIFY2(!lines.last().contains(QStringLiteral(".part")), qPrintable(lines.last()));
    // Nothing under the archive's name on the server; the archive stays here.
    QCOMPARE(Archives(server.root()), QStringList());
    QCOMPARE(Archives(images.path()).size(), 1);

    // The lock went with the run: the next one uploads.
    QVERIFY(held.letGo());
    const Run run = Start({images.path()});
    QVERIFY2(run.exitCode == 0, qPrintable(QString::number(run.exitCode) + u'\n' + run.errors));
    QVERIFY(!Archives(server.root()).isEmpty());
}

void TestUnattended::secondRunOnAFolderDoesNothing()
{
    // The server holds the first upload until the test lets it go, so the second run meets
    // the first one at work whatever the machine's speed.
    HeldServer held;
    const TestSupport::FtpServer& server = held.server;
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    TestSupport::ImageFolder images;
    for (int i = 1; i <= 3; ++i)
        images.addFile(QStringLiteral("M42_000%1.fit").arg(i),
                       TestSupport::ImageFolder::fitsFrame(200000, i));
    StoreSettings(images.path(), server.hostPort(), server.user());

    // Two runs started together, as cron twice, or a slow night and the next one.
    const QDateTime started = QDateTime::currentDateTime();
    QProcess runs[2];
    for (QProcess& run : runs) {
        run.setProcessEnvironment(CronEnvironment());
        run.start(Program(), {images.path()});
    }
    QVERIFY(runs[0].waitForStarted() && runs[1].waitForStarted());
    int refused = -1;
    for (int round = 0; refused < 0 && round < 900; ++round)
        for (int i = 0; i < 2 && refused < 0; ++i)
            if (runs[i].waitForFinished(50))
                refused = i;
    QVERIFY2(refused >= 0, "neither run ended while the upload was held");
    QProcess& second = runs[refused];
    QProcess& first = runs[1 - refused];
    const QString errors = QString::fromLocal8Bit(second.readAllStandardError());
    QVERIFY2(second.exitStatus() == QProcess::NormalExit && second.exitCode() == 3,
             qPrintable(QString::number(second.exitCode()) + u'\n' + errors));
    // One line and nothing else: no packing, no connection.
    static const QRegularExpression text(QStringLiteral(
        "^Another Nebulift run \\(process (\\d+), started (\\d\\d:\\d\\d)\\) is packing or "
        "uploading this folder; nothing was done\\.\n$"));
    const QRegularExpressionMatch said = text.match(errors);
    QVERIFY2(said.hasMatch(), qPrintable(errors));
    QCOMPARE(said.captured(1).toLongLong(), first.processId());
    QVERIFY2(MinutesSince(started).contains(said.captured(2)), qPrintable(said.captured(2)));

    // The first is held in its upload and still delivers.
    QTRY_VERIFY_WITH_TIMEOUT(server.log().contains(QStringLiteral("HOLD")), 60000);
    QCOMPARE(first.state(), QProcess::Running);
    QCOMPARE(server.log().count(QStringLiteral("CONNECT")), 1);
    QVERIFY(held.letGo());
    QVERIFY(first.waitForFinished(90000));
    const QString firstErrors = QString::fromLocal8Bit(first.readAllStandardError());
    QVERIFY2(first.exitCode() == 0, qPrintable(firstErrors));
    QVERIFY2(firstErrors.contains(QStringLiteral("Upload OK: ")), qPrintable(firstErrors));
    // One whole archive under its final name, and nothing else of ours on the server.
    const QStringList onServer = ServerFiles(server.root());
    QCOMPARE(onServer, Archives(server.root()));
    QCOMPARE(onServer.size(), 1);
    const QString problem =
        NotWhole(server.root() + u'/' + onServer.at(0),
                 {QStringLiteral("M42_0001.fit"), QStringLiteral("M42_0002.fit"),
                  QStringLiteral("M42_0003.fit")});
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(Archives(images.path()), QStringList());

    // Once the first has ended the folder is free again.
    const Run next = Start({images.path()});
    QVERIFY2(next.exitCode == 0, qPrintable(QString::number(next.exitCode) + u'\n' + next.errors));
}

void TestUnattended::overlappedRunsDeliverOneArchivePerNight()
{
    // Two runs started together on one folder, the second 0-300 ms after the first, as cron
    // started twice: whichever way they meet, each night ends as one whole archive under its
    // final name, nothing of ours is left, and no run says "Upload OK" for anything else.
    // NEBULIFT_OVERLAP_ROUNDS sets the number of rounds (the full check is 100).
    const int asked = qEnvironmentVariableIntValue("NEBULIFT_OVERLAP_ROUNDS");
    const int rounds = asked > 0 ? asked : 8;
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    TestSupport::FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    const QStringList frames{QStringLiteral("M42_0001.fit"), QStringLiteral("M42_0002.fit")};
    for (int round = 0; round < rounds; ++round) {
        const QString where = QStringLiteral("seed %1, round %2: ").arg(seed).arg(round);
        TestSupport::ImageFolder images;
        for (int i = 0; i < frames.size(); ++i)
            images.addFile(frames.at(i), TestSupport::ImageFolder::fitsFrame(400000, round + i));
        StoreSettings(images.path(), server.hostPort(), server.user());
        EmptyFolder(server.root());
        QProcess runs[2];
        for (QProcess& run : runs) {
            run.setProcessEnvironment(CronEnvironment());
            run.start(Program(), {images.path()});
            QThread::msleep(random.bounded(301));
        }
        int delivered = 0;
        for (QProcess& run : runs) {
            QVERIFY2(run.waitForFinished(90000), qPrintable(where + QStringLiteral("no end")));
            const QString errors = QString::fromLocal8Bit(run.readAllStandardError());
            const int code = run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
            QVERIFY2(code == 0 || code == 3, qPrintable(where + errors));
            QVERIFY2(errors.contains(QStringLiteral("Upload OK")) == (code == 0),
                     qPrintable(where + errors));
            delivered += code == 0 ? 1 : 0;
        }
        QVERIFY2(delivered >= 1, qPrintable(where + QStringLiteral("nothing delivered")));
        // Two runs one after the other within a minute store the same name; across a minute
        // each its own night.
        const QStringList onServer = ServerFiles(server.root());
        QVERIFY2(onServer == Archives(server.root()), qPrintable(where + onServer.join(u' ')));
        QVERIFY2(!onServer.isEmpty() && onServer.size() <= delivered,
                 qPrintable(where + onServer.join(u' ')));
        for (const QString& name : onServer) {
            const QString problem = NotWhole(server.root() + u'/' + name, frames);
            QVERIFY2(problem.isEmpty(), qPrintable(where + problem));
        }
        QCOMPARE(Archives(images.path()), QStringList());
        QCOMPARE(Temporaries(images.path()), QStringList());
    }
    qInfo("%d overlapped rounds", rounds);
}

void TestUnattended::killedUploadIsDeliveredByTheNextRun()
{
    // The server reads slowly, so a kill at a random moment meets the run in its store.
    TestSupport::FtpServer::Options options;
    options.fault = QStringLiteral("slow-read:400000");
    TestSupport::FtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    const QStringList frames{QStringLiteral("M42_0001.fit"), QStringLiteral("M42_0002.fit")};
    for (int round = 0; round < 3; ++round) {
        const QString where = QStringLiteral("seed %1, round %2: ").arg(seed).arg(round);
        TestSupport::ImageFolder images;
        for (int i = 0; i < frames.size(); ++i)
            images.addFile(frames.at(i), Noise(300000, round * 10 + i));
        StoreSettings(images.path(), server.hostPort(), server.user());
        EmptyFolder(server.root());
        const qsizetype logFrom = server.log().size();

        QProcess first;
        first.setProcessEnvironment(CronEnvironment());
        first.start(Program(), {images.path()});
        QTRY_VERIFY_WITH_TIMEOUT(Commands(server.log(), logFrom, QStringLiteral("STOR ")) == 1,
                                 60000);
        QThread::msleep(random.bounded(1200));
        first.kill(); // SIGKILL: nothing of the program runs any more
        QVERIFY(first.waitForFinished(30000));
        const QStringList left = Archives(images.path());
        QVERIFY2(left.size() == 1 && left.at(0).startsWith(QStringLiteral("M42 ")),
                 qPrintable(where + left.join(u' ')));

        // The next run, with a prefix of its own so that its new night is told apart.
        const Run next = Start({images.path(), QStringLiteral("0"), QStringLiteral("N2")});
        QVERIFY2(next.exitCode == 0, qPrintable(where + QString::number(next.exitCode) + u'\n' +
                                                next.errors + server.log().join(u'\n')));
        QVERIFY2(next.errors.contains(
                     QStringLiteral("Delivering %1, left by an earlier run").arg(left.at(0))),
                 qPrintable(where + next.errors));
        QStringList onServer = ServerFiles(server.root());
        QCOMPARE(onServer.size(), 2);
        QVERIFY2(onServer.contains(left.at(0)), qPrintable(where + onServer.join(u' ')));
        for (const QString& name : onServer) {
            const QString problem = NotWhole(server.root() + u'/' + name, frames);
            QVERIFY2(problem.isEmpty(), qPrintable(where + problem));
        }
        // Renamed into place once: it arrived exactly once.
        QCOMPARE(Commands(server.log(), logFrom, QStringLiteral("RNTO ") + left.at(0)), 1);
        QCOMPARE(QDir(images.path()).entryList(QDir::Files | QDir::Hidden), frames);
    }
}

void TestUnattended::lyingServerNeverEndsInSuccess_data()
{
    // What the run may end with: "whole" status 0 with the archive whole on the server,
    // "fails" status 1, "either" one of the two; never status 0 with anything else.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("expected");
    QTest::newRow("SIZE one more, SHA-256 checks")
        << QStringLiteral("wrong-size") << QStringLiteral("fails");
    QTest::newRow("SIZE one more, size the only check")
        << QStringLiteral("wrong-size checksums:none") << QStringLiteral("fails");
    QTest::newRow("SIZE one less and a cut, XCRC the only check")
        << QStringLiteral("wrong-size:-1 drop-after:400000 checksums:XCRC")
        << QStringLiteral("either");
    QTest::newRow("SIZE one less and a cut, size the only check")
        << QStringLiteral("wrong-size:-1 drop-once-after:400000 checksums:none")
        << QStringLiteral("either");
    QTest::newRow("final name cut after the rename")
        << QStringLiteral("truncate-after-rename") << QStringLiteral("fails");
    QTest::newRow("HASH of other bytes") << QStringLiteral("lie-hash") << QStringLiteral("fails");
}

void TestUnattended::lyingServerNeverEndsInSuccess()
{
    QFETCH(QString, fault);
    QFETCH(QString, expected);
    TestSupport::FtpServer::Options options;
    options.fault = fault;
    TestSupport::FtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    TestSupport::ImageFolder images;
    images.addFile(QStringLiteral("M42_0001.fit"), Noise(600000, 1));
    StoreSettings(images.path(), server.hostPort(), server.user(), false);

    const Run run = Start({images.path()});
    const QString said = QString::number(run.exitCode) + u'\n' + run.errors;
    QVERIFY2(run.exitCode == 0 || run.exitCode == 1, qPrintable(said));
    QVERIFY2(expected == QStringLiteral("either") ||
                 (run.exitCode == 0) == (expected == QStringLiteral("whole")),
             qPrintable(said));
    QCOMPARE(run.errors.contains(QStringLiteral("Upload OK")), run.exitCode == 0);
    const QStringList left = Archives(images.path());
    QCOMPARE(left.size(), 1);
    if (run.exitCode == 0) {
        // Delivered means byte for byte what was packed.
        QFile packed(images.filePath(left.at(0)));
        QFile arrived(server.root() + u'/' + left.at(0));
        QVERIFY(packed.open(QIODevice::ReadOnly) && arrived.open(QIODevice::ReadOnly));
        QVERIFY2(packed.readAll() == arrived.readAll(), qPrintable(said));
        return;
    }
    // The archive stays for the next run, which tries it again first.
    const Run next = Start({images.path()});
    QVERIFY2(next.errors.contains(
                 QStringLiteral("Delivering %1, left by an earlier run").arg(left.at(0))),
             qPrintable(next.errors));
}

void TestUnattended::fullDiskGivesItsReason()
{
    // A real, small, full file system: a 1 MiB tmpfs in a mount namespace of the program's
    // own (a user namespace lets anybody mount one), holding one 700 KB frame, so its
    // archive fills the disk part of the way through a write.
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    QVERIFY2(!unshare.isEmpty(), "unshare (util-linux) is needed for the full-disk test");
    TestSupport::ImageFolder staging;
    staging.addFile(QStringLiteral("M42_0001.fit"), Noise(700000, 9));
    TestSupport::ImageFolder mountPoint;
    StoreSettings(mountPoint.path(),
                  QStringLiteral("127.0.0.1:%1").arg(TestSupport::FtpServer::closedPort()),
                  QStringLiteral("nebulift"));
    const QString script =
        QStringLiteral("mount -t tmpfs -o size=1m nebulift-full \"$1\" || exit 90\n"
                       "cp \"$2\"/M42_0001.fit \"$1\"/ || exit 91\n"
                       "\"$3\" \"$1\"\n"
                       "rc=$?\n"
                       "ls -A \"$1\"\n"
                       "exit $rc\n");
    const Run run = Start({}, {unshare, "--user", "--map-root-user", "--mount", "sh", "-c", script,
                               "sh", mountPoint.path(), staging.path()});
    QVERIFY2(run.exitCode == 1, qPrintable(QString::number(run.exitCode) + u'\n' + run.errors));
    QVERIFY2(run.errors.contains(QStringLiteral(": No space left on device")),
             qPrintable(run.errors));
    QVERIFY2(!run.errors.contains(QStringLiteral("Unknown error")), qPrintable(run.errors));
    // Nothing but the frame is left on the full disk: no archive, no temporary file.
    QCOMPARE(run.output.split(u'\n', Qt::SkipEmptyParts), QStringList{"M42_0001.fit"});
}

void TestUnattended::undecryptablePasswordStopsBeforePacking_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("reason");
    QTest::newRow("key missing (XDG_DATA_HOME elsewhere)") << "elsewhere"
                                                           << "is missing";
    QTest::newRow("key changed") << "other key"
                                 << "the key has changed";
}

// A run without its key (cron without the desktop's environment, settings restored without
// the key) says so, packs nothing, logs in nowhere, and leaves the stored password as it was:
// with the right key back it is intact.
void TestUnattended::undecryptablePasswordStopsBeforePacking()
{
    QFETCH(QString, how);
    QFETCH(QString, reason);
    TestSupport::ImageFolder images;
    images.addFile(QStringLiteral("M42_0001.fit"));
    QFile::remove(TRegistry::DefaultHivePath());
    QFile::remove(UserKeyPath());
    {
        TConfig config;
        config.Password = QStringLiteral("secret");
        // Nothing listens here: a login attempt would end with a connection error instead.
        config.FtpServer = QStringLiteral("127.0.0.1:9");
        config.DeleteZip = false; // an archive packed would stay to be seen
        config.Save();
    }
    // Read as it is stored (a record would seal it again, with a fresh nonce, when it goes).
    const auto storedBlob = [] {
        TRegistry reg;
        reg.OpenKey(QStringLiteral("Software\\Nebulift"), false);
        return reg.ReadBinaryData(QStringLiteral("Password"));
    };
    const QByteArray blob = storedBlob();
    QFile keyFile(UserKeyPath());
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    const QByteArray key = keyFile.readAll();
    keyFile.close();

    QTemporaryDir elsewhere;
    QString dataHome;
    if (how == QLatin1String("elsewhere")) {
        dataHome = elsewhere.path();
    } else {
        QVERIFY(QFile::remove(UserKeyPath()));
        ProtectData("a new key");
    }
    const Run run = Start({images.path()}, {}, dataHome);
    QVERIFY2(run.exitCode == 1, qPrintable(QString::number(run.exitCode) + u'\n' + run.errors));
    QVERIFY2(
        run.errors.contains(QStringLiteral("The stored FTP password could not be decrypted")) &&
            run.errors.contains(reason),
        qPrintable(run.errors));
    QVERIFY2(!run.errors.contains(QStringLiteral("Packing")), qPrintable(run.errors));
    QCOMPARE(QDir(images.path()).entryList({QStringLiteral("*.zip")}, QDir::Files), QStringList());
    // No key was made where the run looked for one.
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList());

    // The run wrote its settings back, but not over the password; with the right key it is
    // there again.
    QCOMPARE(storedBlob(), blob);
    QVERIFY(keyFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    keyFile.write(key);
    keyFile.close();
    TConfig config;
    QCOMPARE(config.PasswordProblem(), QString());
    QCOMPARE(config.Password, QStringLiteral("secret"));
    QCOMPARE(config.LocalDir, images.path());
}

void TestUnattended::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("errors");
    const QString usage =
        QStringLiteral("Usage: nebulift [OPTION]... [--] [FOLDER [HOURS [PREFIX]]]");
    QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << "";
    QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << "";
    QTest::newRow("help after a folder") << QStringList{"somewhere", "-h"} << 0 << usage << "";
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "Nebulift 1.2.1\n"
                               << "";
    QTest::newRow("unknown long") << QStringList{"--bogus"} << 64 << ""
                                  << "nebulift: unknown option \"--bogus\"\n" + usage;
    QTest::newRow("unknown short") << QStringList{"-x", "--help"} << 64 << ""
                                   << "nebulift: unknown option \"-x\"";
    QTest::newRow("lone dash") << QStringList{"-"} << 64 << ""
                               << "nebulift: unknown option \"-\"";
    QTest::newRow("--trust alone")
        << QStringList{"--trust"} << 64 << ""
        << "nebulift: --trust works only with --test-connection\n" + usage;
    QTest::newRow("--test-connection with a folder")
        << QStringList{"--test-connection", "somewhere"} << 64 << ""
        << "nebulift: --test-connection takes no FOLDER, HOURS or PREFIX";
}

void TestUnattended::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, errors);
    QFile::remove(TRegistry::DefaultHivePath());
    const Run run = Start(arguments);
    QVERIFY2(run.exitCode == exitCode,
             qPrintable(QString::number(run.exitCode) + u'\n' + run.errors));
    QVERIFY2(output.isEmpty() ? run.output.isEmpty() : run.output.startsWith(output),
             qPrintable(run.output));
    QVERIFY2(errors.isEmpty() ? run.errors.isEmpty() : run.errors.startsWith(errors),
             qPrintable(run.errors));
    // Nothing was run: no settings were written.
    QVERIFY(!QFile::exists(TRegistry::DefaultHivePath()));
}

void TestUnattended::onlyOwnLinesInTheLog_data()
{
    QTest::addColumn<QStringList>("parameters");
    QTest::addColumn<QStringList>("lines");
    // "<stored>" is the stored folder (empty), "<dash>" a folder named "-M42" beside it.
    QTest::newRow("stored folder")
        << QStringList{"<stored>"}
        << QStringList{"No matching files in \"<stored>\": nothing to upload"};
    QTest::newRow("missing folder")
        << QStringList{"<stored>/none", "0"}
        << QStringList{"Folder \"<stored>/none\" does not exist; using the stored folder "
                       "\"<stored>\".",
                       "No matching files in \"<stored>\": nothing to upload"};
    QTest::newRow("folder after --")
        << QStringList{"--", "-M42"}
        << QStringList{"No matching files in \"<dash>\": nothing to upload"};
}

void TestUnattended::onlyOwnLinesInTheLog()
{
    QFETCH(QStringList, parameters);
    QFETCH(QStringList, lines);
    TestSupport::ImageFolder parent;
    const QString stored = parent.addFolder(QStringLiteral("stored"));
    const QString dash = parent.addFolder(QStringLiteral("-M42"));
    {
        TConfig config;
        config.LocalDir = stored;
        config.FileExt = QStringLiteral("FIT");
        config.Save();
    }
    for (QString& text : parameters)
        text.replace(QStringLiteral("<stored>"), stored);
    for (QString& text : lines)
        text.replace(QStringLiteral("<stored>"), stored).replace(QStringLiteral("<dash>"), dash);

    // A cron log holds the program's own lines and nothing of Qt's.
    const Run run = Start(parameters, {}, {}, parent.path());
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.errors, lines.join(u'\n') + u'\n');
    QVERIFY(QFile::remove(TRegistry::DefaultHivePath()));
}

void TestUnattended::testConnection_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("hostDir");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("words");
    const QStringList test{QStringLiteral("--test-connection")};
    QTest::newRow("works") << test << "secret"
                           << "incoming" << 0 << "Connected to 127.0.0.1:";
    QTest::newRow("works, nothing to trust")
        << QStringList{"--test-connection", "--trust"} << "secret"
        << "" << 0 << "stayed in the login folder";
    QTest::newRow("login refused") << test << "wrong"
                                   << "incoming" << 1 << "Connection test failed: ";
    QTest::newRow("remote folder missing") << test << "secret"
                                           << "missing" << 1 << "\"missing\"";
}

// The settings dialog's test from the command line: stored settings, no window, the outcome
// on standard error and in the status, nothing packed or stored.
void TestUnattended::testConnection()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, password);
    QFETCH(QString, hostDir);
    QFETCH(int, exitCode);
    QFETCH(QString, words);
    TestSupport::FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    QDir(server.root()).mkpath(QStringLiteral("incoming"));
    {
        TConfig config;
        config.FtpServer = server.hostPort();
        config.UserId = server.user();
        config.Password = password;
        config.HostDir = hostDir;
        config.Save();
    }
    // A source folder that is not there now (a disk not mounted) is corrected in the record
    // only; the test must not store that correction.
    const QString unmounted = QStringLiteral("/media/astro-disk-not-mounted/tonight");
    {
        TRegistry reg;
        reg.OpenKey(QStringLiteral("Software\\Nebulift"), true);
        reg.WriteString(QStringLiteral("LocalDir"), unmounted);
    }
    const Run run = Start(arguments);
    QVERIFY2(run.exitCode == exitCode,
             qPrintable(QString::number(run.exitCode) + u'\n' + run.errors));
    QVERIFY2(run.errors.contains(words), qPrintable(run.errors));
    QVERIFY(run.output.isEmpty());
    QVERIFY(server.log().filter(QStringLiteral("STOR")).isEmpty());
    // The password is nowhere in what the test printed.
    QVERIFY(!run.errors.contains(password));
    {
        TRegistry reg;
        reg.OpenKey(QStringLiteral("Software\\Nebulift"), true);
        QCOMPARE(reg.ReadString(QStringLiteral("LocalDir")), unmounted);
    }
    QVERIFY(QFile::remove(TRegistry::DefaultHivePath()));
}

void TestUnattended::untrustedServer_data()
{
    QTest::addColumn<int>("protocol");
    QTest::newRow("explicit TLS") << 1;
    QTest::newRow("SFTP") << 3;
}

// A run from cron cannot ask: it fails with status 1 and says what the server showed and how
// to trust it. `--test-connection --trust` shows it in full and trusts it for good; the next
// run uploads. A changed certificate is never trusted that way.
void TestUnattended::untrustedServer()
{
    QFETCH(int, protocol);
    std::unique_ptr<TestSupport::FtpServer> ftp;
    std::unique_ptr<TestSupport::SftpServer> sftp;
    QString hostPort, root, user, password, fingerprint;
    if (protocol == 3) {
        sftp = std::make_unique<TestSupport::SftpServer>();
        QVERIFY2(sftp->isRunning(), qPrintable(sftp->errorString()));
        hostPort = sftp->hostPort();
        root = sftp->root();
        user = sftp->user();
        password = sftp->password();
        fingerprint = sftp->hostKeyFingerprint();
    } else {
        TestSupport::FtpServer::Options options;
        options.tls = QStringLiteral("explicit");
        ftp = std::make_unique<TestSupport::FtpServer>(options);
        QVERIFY2(ftp->isRunning(), qPrintable(ftp->errorString()));
        hostPort = ftp->hostPort();
        root = ftp->root();
        user = ftp->user();
        password = ftp->password();
        fingerprint = ftp->fingerprint();
    }
    TestSupport::ImageFolder images;
    images.addFile(QStringLiteral("M42_0001.fit"));
    {
        TConfig config;
        config.Protocol = protocol;
        config.FtpServer = hostPort;
        config.UserId = user;
        config.Password = password;
        config.HostDir.clear();
        config.DeleteZip = true;
        config.Save();
    }
    const auto archives = [&root] { return Archives(root); };

    Run run = Start({images.path(), QStringLiteral("0")});
    QVERIFY2(run.exitCode == 1, qPrintable(QString::number(run.exitCode) + u'\n' + run.errors));
    QVERIFY2(run.errors.contains(fingerprint), qPrintable(run.errors));
    QVERIFY2(run.errors.contains(QStringLiteral("not trusted")), qPrintable(run.errors));
    QVERIFY2(run.errors.contains(QStringLiteral("nebulift --test-connection --trust")),
             qPrintable(run.errors));
    QVERIFY(archives().isEmpty());

    run = Start({QStringLiteral("--test-connection")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains(fingerprint), qPrintable(run.errors));

    run = Start({QStringLiteral("--test-connection"), QStringLiteral("--trust")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    for (const QString& part :
         {QStringLiteral("Fingerprint: ") + fingerprint, QStringLiteral("Trusting this"),
          QStringLiteral("the settings work")})
        QVERIFY2(run.errors.contains(part), qPrintable(run.errors));
    if (protocol != 3)
        QVERIFY2(run.errors.contains(QStringLiteral("Subject: ")), qPrintable(run.errors));

    run = Start({images.path(), QStringLiteral("0")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QCOMPARE(archives().size(), 1);

    if (protocol != 3) {
        // Another certificate pinned for the server: the one it shows now is Changed.
        const QString other = QStringLiteral("SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
        const QString key = TConfig::ServerKey(hostPort, 21);
        TConfig().PinCertificate(key, other);
        run = Start({QStringLiteral("--test-connection"), QStringLiteral("--trust")});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errors.contains(QStringLiteral("WARNING")) && run.errors.contains(other),
                 qPrintable(run.errors));
        QCOMPARE(TConfig().PinnedCertificate(key), other);
    }
    QVERIFY(QFile::remove(TRegistry::DefaultHivePath()));
}

NEBULIFT_TEST_MAIN(TestUnattended)
#include "tst_unattended.moc"
