#include "platform/ftp/KnownHosts.h"
#include "tests/app/UnattendedTest.h"
#include "tests/support/Checks.h"
#include "tests/support/FtpServer.h"
#include "tests/support/ImageFolder.h"
#include "tests/support/SftpServer.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <QTime>

#include <memory>

#include <csignal>

using namespace UnattendedTest;

// Runs that meet each other on one folder, and runs killed or stopped on the way: what each
// leaves, and that the next run uploads as usual.
class TestUnattendedOverlap : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedRunLeavesNoArchive();
    void terminatedRunStopsAndSaysWhere();
    void earlySignalEndsWithStatusOne_data();
    void earlySignalEndsWithStatusOne();
    void secondRunOnAFolderDoesNothing();
    void overlappedRunsDeliverOneArchivePerNight();
    void twoMachinesInOneMinute_data();
    void twoMachinesInOneMinute();
};

void TestUnattendedOverlap::killedRunLeavesNoArchive()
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

void TestUnattendedOverlap::terminatedRunStopsAndSaysWhere()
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

namespace {

// Whether process `pid` catches `signal` with a handler of its own (not the default action).
bool CatchesSignal(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

} // namespace

void TestUnattendedOverlap::earlySignalEndsWithStatusOne_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("afterMs"); // after the program's first own instruction
    for (const int ms : {0, 1, 10, 50, 150, 400}) {
        QTest::addRow("SIGTERM %d ms in", ms) << int(SIGTERM) << ms;
        QTest::addRow("SIGINT %d ms in", ms) << int(SIGINT) << ms;
    }
}

// A signal while the program starts (before its window, its settings or its job exist) ends
// the run like a later one: status 1 and a line, never death by the signal; nothing reaches
// the server and no archive is left half-written. The moments are counted from the program's
// first instruction, which the test sees as the handler appearing: before it, the system is
// still loading the libraries.
void TestUnattendedOverlap::earlySignalEndsWithStatusOne()
{
    QFETCH(int, signal);
    QFETCH(int, afterMs);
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
    QElapsedTimer loading;
    loading.start();
    while (!CatchesSignal(process.processId(), signal) && loading.elapsed() < 30000)
        QThread::usleep(100);
    QVERIFY2(CatchesSignal(process.processId(), signal), "the program never caught the signal");
    QThread::msleep(afterMs);
    ::kill(pid_t(process.processId()), signal);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        QFAIL("the run did not end after the signal");
    }
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 1,
             qPrintable(QStringLiteral("status %1, %2\n")
                            .arg(process.exitCode())
                            .arg(process.exitStatus() == QProcess::NormalExit
                                     ? QStringLiteral("normal exit")
                                     : QStringLiteral("killed by the signal")) +
                        errors));
    QVERIFY2(errors.contains(QStringLiteral("Stopped")) ||
                 errors.contains(QStringLiteral("stopped by")),
             qPrintable(errors));
    QCOMPARE(Archives(server.root()), QStringList());
    QCOMPARE(Temporaries(images.path()), QStringList());
}

void TestUnattendedOverlap::secondRunOnAFolderDoesNothing()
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

void TestUnattendedOverlap::overlappedRunsDeliverOneArchivePerNight()
{
    // Two runs started together on one folder, the second 0-300 ms after the first, as cron
    // started twice: whichever way they meet, each night ends as one whole archive under its
    // final name, nothing of ours is left, and no run says "Upload OK" for anything else.
    // NEBULIFT_OVERLAP_ROUNDS sets the number of rounds (the full check is 100). Two runs
    // without the folder lock spoil about two rounds in three, so six find them almost surely.
    const int asked = qEnvironmentVariableIntValue("NEBULIFT_OVERLAP_ROUNDS");
    const int rounds = asked > 0 ? asked : 6;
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

void TestUnattendedOverlap::twoMachinesInOneMinute_data()
{
    QTest::addColumn<int>("protocol");
    QTest::newRow("FTP") << 0;
    QTest::newRow("SFTP") << 3;
}

// Two machines (two runs on two folders) with the same prefix upload in the same minute
// into one server folder: their archives have the same name. Neither replaces the other:
// both are whole on the server, the second under "M42 ... (2).zip", and each run says where
// its archive went.
void TestUnattendedOverlap::twoMachinesInOneMinute()
{
    QFETCH(int, protocol);
    std::unique_ptr<TestSupport::FtpServer> ftp;
    std::unique_ptr<TestSupport::SftpServer> sftp;
    QString hostPort, root, user, password;
    if (protocol == 3) {
        sftp = std::make_unique<TestSupport::SftpServer>();
        QVERIFY2(sftp->isRunning(), qPrintable(sftp->errorString()));
        hostPort = sftp->hostPort();
        root = sftp->root();
        user = sftp->user();
        password = sftp->password();
        // Its host key trusted before, as a user does once.
        QDir().mkpath(QFileInfo(KnownHosts::programFile()).absolutePath());
        QFile::remove(KnownHosts::programFile());
        QVERIFY(QFile::copy(sftp->knownHostsFile(), KnownHosts::programFile()));
    } else {
        ftp = std::make_unique<TestSupport::FtpServer>();
        QVERIFY2(ftp->isRunning(), qPrintable(ftp->errorString()));
        hostPort = ftp->hostPort();
        root = ftp->root();
        user = ftp->user();
        password = ftp->password();
    }
    TestSupport::ImageFolder machines[2];
    for (int i = 0; i < 2; ++i)
        machines[i].addFile(QStringLiteral("M42_0001.fit"),
                            TestSupport::ImageFolder::fitsFrame(300000, quint32(i + 7)));
    {
        TConfig config;
        config.Protocol = protocol;
        config.RecentFiles = false;
        config.FileExt = QStringLiteral("FIT");
        config.PrefixZipFile = QStringLiteral("M42");
        config.FtpServer = hostPort;
        config.UserId = user;
        config.Password = password;
        config.HostDir.clear();
        config.DeleteZip = false; // to compare with what arrived
        QuickRun(config);
        config.Save();
    }
    // Both within one minute, the second a moment after the first.
    while (QTime::currentTime().second() > 45)
        QThread::msleep(250);
    QProcess runs[2];
    for (int i = 0; i < 2; ++i) {
        runs[i].setProcessEnvironment(CronEnvironment());
        runs[i].start(Program(), {machines[i].path()});
        QVERIFY(runs[i].waitForStarted());
        QThread::msleep(1000);
    }
    QString said[2];
    for (int i = 0; i < 2; ++i) {
        QVERIFY(runs[i].waitForFinished(90000));
        said[i] = QString::fromLocal8Bit(runs[i].readAllStandardError());
        QVERIFY2(runs[i].exitStatus() == QProcess::NormalExit && runs[i].exitCode() == 0,
                 qPrintable(said[i]));
    }
    const QStringList local[2] = {Archives(machines[0].path()), Archives(machines[1].path())};
    QCOMPARE(local[0].size(), 1);
    QCOMPARE(local[0], local[1]); // one name
    const QString name = local[0].first();
    const QString numbered = name.chopped(4) + QStringLiteral(" (2).zip");
    QCOMPARE(ServerFiles(root), (QStringList{numbered, name}));
    QCOMPARE(TestSupport::Sha256(root + u'/' + name),
             TestSupport::Sha256(machines[0].path() + u'/' + name));
    QCOMPARE(TestSupport::Sha256(root + u'/' + numbered),
             TestSupport::Sha256(machines[1].path() + u'/' + name));
    QVERIFY2(said[0].contains(QStringLiteral("Upload OK: ")) &&
                 !said[0].contains(QStringLiteral("(2).zip")),
             qPrintable(said[0]));
    QVERIFY2(said[1].contains(QStringLiteral("\"%1\" exists on the server and is another "
                                             "archive: this one was stored as \"%2\".")
                                  .arg(name, numbered)),
             qPrintable(said[1]));
    QVERIFY2(said[1].contains(QStringLiteral(" as \"%1\"").arg(numbered)), qPrintable(said[1]));
}

NEBULIFT_TEST_MAIN(TestUnattendedOverlap)
#include "tst_unattended_overlap.moc"
