/*
 * Runs the built program with --dry-run as a child process and checks what it prints and its exit
 * status. It also checks that the image folder, the loopback FTP server's root and the stored
 * settings hive are unchanged afterwards. DryRun and StoredSettings are the two probes each case
 * uses. DryRun strips the display variables and collects exit code, standard output and standard
 * error. StoredSettings reads the hive file whole so it can be compared before and after. Settings
 * are written through TConfig in the test process before the child starts; foretellsTheRealRun
 * also needs root, drops to the account nobody through setpriv, and runs the dry run and then the
 * real run to compare their statuses.
 */
#include "tests/support/FtpServer.h"
#include "tests/support/ImageFolder.h"
#include "tests/support/TestMain.h"

#include "platform/registry/Registry.h"
#include "settings/Config.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The binary comes from NEBULIFT_BIN_DIR; if the variable is unset the path is "/nebulift" at the
// root, the start fails and DryRun returns exitCode -1.
QString Program()
{
    return qEnvironmentVariable("NEBULIFT_BIN_DIR") + QStringLiteral("/nebulift");
}

// exitCode stays -1 for a run that timed out, crashed or never started, so it cannot match any
// status a row expects (0, 1 or 2).
struct Outcome
{
    int exitCode = -1;
    QString output;
    QString errors;
};

// The real program, started as cron would start it: no display.
Outcome DryRun(const QStringList& parameters)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With DISPLAY and WAYLAND_DISPLAY gone the child has no display, as under cron; every other
    // variable, the XDG paths included, is inherited, so the child sees the same settings location
    // as the test.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process.setProcessEnvironment(environment);
    // --dry-run always comes first and the folder second, so a row's parameters are positional
    // after FOLDER.
    process.start(Program(), QStringList{QStringLiteral("--dry-run")} + parameters);
    // A 90 s limit: on timeout the child is killed and reaped so it does not outlive the test, and
    // the empty Outcome makes the status check fail.
    if (!process.waitForFinished(90000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    // A crash maps to -1 rather than to whatever exitCode() reports afterwards, so a crash can
    // never pass as a real status.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

// A missing or unreadable hive gives an empty array; tellsWhatARunWouldDo rejects that before the
// run, so "unchanged" can never pass on two empty reads.
QByteArray StoredSettings()
{
    QFile hive(TRegistry::DefaultHivePath());
    return hive.open(QIODevice::ReadOnly) ? hive.readAll() : QByteArray();
}

} // namespace

// `nebulift --dry-run` against the loopback FTP server: it says what a run would do and
// leaves the folder, the server and the settings as they were.
class TestDryRun : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tellsWhatARunWouldDo_data();
    void tellsWhatARunWouldDo();
    void storesNothingForANewAccount();
    void foretellsTheRealRun_data();
    void foretellsTheRealRun();
};

// Each row gives the stored password, whether the stored server listens, the arguments after
// FOLDER, the expected status, and fragments that must each appear in standard output.
void TestDryRun::tellsWhatARunWouldDo_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("serverUp");
    QTest::addColumn<QStringList>("parameters"); // after FOLDER
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("said");
    // The folder holds two frames of the night (1,000 and 2,000 bytes) and one of last week
    // (4,000 bytes); "%SERVER%" stands for the stored server.
    const QStringList night{"Files to pack: 2, 3,000 bytes", "M42_0002.fit  2,000 bytes",
                            "Archive: M42 20", "Server: %SERVER%", "Protocol: FTP"};
    // HOURS 14 keeps the frames written 3 h and 2 h ago and drops the one from 7 days back: 2
    // files, 1,000 + 2,000 = 3,000 bytes. The prefix M42 given here replaces the stored prefix OLD
    // in the archive name.
    QTest::newRow("goes ahead") << "secret" << true << QStringList{"14", "M42"} << 0
                                << night + QStringList{"Connection test: ", "A run would go ahead"};
    // With no HOURS all three frames count, 1,000 + 2,000 + 4,000 = 7,000 bytes, and the archive
    // takes the stored prefix OLD.
    QTest::newRow("every file without HOURS")
        << "secret" << true << QStringList{} << 0
        << QStringList{"Files to pack: 3, 7,000 bytes", "Archive: OLD 20"};
    // With a wrong password the files and server are still reported first; only the connection
    // test fails, and the status is 1.
    QTest::newRow("login refused")
        << "wrong" << true << QStringList{"14", "M42"} << 1
        << night + QStringList{"A run would fail: Connection test failed: "};
    // The stored server is a loopback port with nothing listening; the frames are counted before
    // the failed connection test is reported.
    QTest::newRow("server down") << "secret" << false << QStringList{"14", "M42"} << 1
                                 << QStringList{"Files to pack: 2", "Server: %SERVER%",
                                                "A run would fail: Connection test failed: "};
    // HOURS 1 keeps no frame, since the newest is 2 h old. The status is 2, not 1, and the
    // connection test still runs.
    QTest::newRow("nothing changed lately")
        << "secret" << true << QStringList{"1"} << 2
        << QStringList{"Files to pack: 0, 0 bytes", "Connection test: ", "Nothing to upload"};
    // Bad arguments are reported as the reason a run would fail, with status 1, like a failed
    // connection.
    QTest::newRow("HOURS not a number")
        << "secret" << true << QStringList{"six"} << 1
        << QStringList{"A run would fail: HOURS \"six\" is not a whole number"};
    QTest::newRow("prefix with a slash")
        << "secret" << true << QStringList{"14", "a/b"} << 1
        << QStringList{"A run would fail: The archive prefix \"a/b\" must not contain \"/\"."};
}

void TestDryRun::tellsWhatARunWouldDo()
{
    QFETCH(QString, password);
    QFETCH(bool, serverUp);
    QFETCH(QStringList, parameters);
    QFETCH(int, exitCode);
    QFETCH(QStringList, said);

    TestSupport::FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    TestSupport::ImageFolder images;
    // Modification times are set relative to now, so each row's HOURS window holds whenever the
    // test runs.
    const QDateTime now = QDateTime::currentDateTime();
    images.addFile(QStringLiteral("M42_0001.fit"), QByteArray(1000, 'a'), now.addSecs(-3 * 3600));
    images.addFile(QStringLiteral("M42_0002.fit"), QByteArray(2000, 'b'), now.addSecs(-2 * 3600));
    images.addFile(QStringLiteral("M42_0000.fit"), QByteArray(4000, 'c'), now.addDays(-7));
    // The stored LocalDir is a separate, empty folder. The rows' file counts can only come from
    // the folder on the command line, which shows that one is examined.
    TestSupport::ImageFolder storedFolder;
    // With the server down, the stored address keeps loopback but uses a port the FtpServer helper
    // reports as closed.
    const QString storedServer =
        serverUp ? server.hostPort()
                 : QStringLiteral("127.0.0.1:%1").arg(TestSupport::FtpServer::closedPort());
    {
        // The TConfig lives in its own scope, so it is destroyed before the hive is snapshotted
        // and the child starts.
        TConfig config;
        config.LocalDir = storedFolder.path();
        config.FileExt = QStringLiteral("FIT");
        config.PrefixZipFile = QStringLiteral("OLD");
        config.FtpServer = storedServer;
        config.UserId = server.user();
        config.Password = password;
        config.Save();
    }
    // The snapshot is taken after the save, so the final comparison catches any write the dry run
    // itself makes to the hive.
    const QByteArray settingsBefore = StoredSettings();
    QVERIFY(!settingsBefore.isEmpty());

    const Outcome run = DryRun(QStringList{images.path()} + parameters);
    // Standard error is joined in only for the failure message; expected fragments are searched in
    // standard output alone.
    const QString shown = run.output + run.errors;
    QVERIFY2(run.exitCode == exitCode, qPrintable(QString::number(run.exitCode) + u'\n' + shown));
    for (QString text : said) {
        // Each row's %SERVER% is replaced by the address actually stored for it, which differs
        // between the server-up and server-down rows.
        text.replace(QStringLiteral("%SERVER%"), storedServer);
        QVERIFY2(run.output.contains(text),
                 qPrintable(text + QStringLiteral(" not in:\n") + shown));
    }

    // Nothing was packed, nothing reached the server, and no setting changed.
    QCOMPARE(QDir(images.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
    // The server root must stay empty, hidden files included, so not even a partial or temporary
    // upload was left there.
    QCOMPARE(QDir(server.root()).entryList(QDir::Files | QDir::Hidden), QStringList{});
    QCOMPARE(StoredSettings(), settingsBefore);
}

// On an account that never ran the program, a dry run makes no settings file, no lock, no key
// and no record: it promises to store nothing.
void TestDryRun::storesNothingForANewAccount()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    TestSupport::ImageFolder images;
    images.addFile(QStringLiteral("M42_0001.fit"));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Each XDG base directory points at a lower-cased, not yet existing subfolder of the temporary
    // home, so anything the program created would appear as a new entry of home.
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        environment.insert(QLatin1String(variable),
                           home.filePath(QLatin1String(variable).toString().toLower()));
    // HOME is moved too, so paths built from it also land in the temporary folder rather than the
    // real account's.
    environment.insert(QStringLiteral("HOME"), home.path());
    process.setProcessEnvironment(environment);
    process.start(Program(), {QStringLiteral("--dry-run"), images.path()});
    QVERIFY(process.waitForFinished(90000));
    const QString said = QString::fromLocal8Bit(process.readAllStandardOutput());
    // There are no settings for this account, so the dry run must report a failure with status 1.
    QVERIFY2(process.exitCode() == 1 && said.contains(QStringLiteral("A run would fail")),
             qPrintable(said));
    // The home must stay empty, hidden entries included: not even one of the XDG subfolders may
    // have been created.
    QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    QCOMPARE(QDir(images.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

void TestDryRun::foretellsTheRealRun_data()
{
    // Each row names a situation built below, the status both runs must give, and a phrase the dry
    // run must print.
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::newRow("a night that goes out") << "whole" << 0 << "A run would go ahead";
    QTest::newRow("a frame it cannot read")
        << "unreadable frame" << 1 << "A run would fail: Cannot read";
    QTest::newRow("a folder it cannot write")
        << "read-only folder" << 1 << "A run would fail: The archive cannot be written into";
}

// Run by an ordinary account (root reads and writes everything), the dry run's status is the
// real run's: a frame that cannot be read and a folder that cannot take the archive fail both.
void TestDryRun::foretellsTheRealRun()
{
    QFETCH(QString, situation);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    // Only root can hand files to nobody and switch accounts through setpriv; without root the
    // case fails rather than being skipped.
    QVERIFY2(::geteuid() == 0, "this case runs the program as the account nobody: it needs root");
    // The same 65534 serves as uid and gid, both for chown and for setpriv.
    constexpr uid_t nobody = 65534;
    TestSupport::FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));

    // The account's own settings, made here and handed over to it.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // The XDG variables are saved so the test's own TConfig can be pointed at the temporary home
    // just for the save and then put back.
    const QByteArray saved[] = {qgetenv("XDG_CONFIG_HOME"), qgetenv("XDG_DATA_HOME"),
                                qgetenv("XDG_STATE_HOME")};
    const char* variables[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"};
    TestSupport::ImageFolder images;
    images.addFile(QStringLiteral("M42_0001.fit"));
    images.addFile(QStringLiteral("M42_0002.fit"));
    // The paths set here are exactly the ones runAsNobody passes to the child, so the settings
    // saved now are found where the child looks.
    for (const char* variable : variables)
        qputenv(variable, QFile::encodeName(home.filePath(QString::fromLatin1(variable))));
    {
        TConfig config;
        config.LocalDir = images.path();
        config.RecentFiles = false;
        config.FileExt = QStringLiteral("FIT");
        config.PrefixZipFile = QStringLiteral("M42");
        config.FtpServer = server.hostPort();
        config.UserId = server.user();
        config.Password = QStringLiteral("secret");
        config.DeleteZip = false;
        config.AutoRunInterval = 50;
        config.Save();
    }
    for (int i = 0; i < 3; ++i)
        qputenv(variables[i], saved[i]);
    // chown -R hands the home and the image folder to nobody, so that account owns its settings
    // and, in the whole case, the folder the archive goes into.
    QProcess chown;
    chown.start(QStringLiteral("chown"),
                {QStringLiteral("-R"), QStringLiteral("65534:65534"), home.path(), images.path()});
    QVERIFY(chown.waitForFinished() && chown.exitCode() == 0);
    // Home at mode 0705: only the owner may write, and others may enter and list it.
    QVERIFY(QFile::setPermissions(home.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                   QFileDevice::ExeOther));
    const QByteArray folder = QFile::encodeName(images.path());
    // QTemporaryDir creates its folders 0700; 0755 lets the folder be listed and read whoever ends
    // up owning it.
    QCOMPARE(::chmod(folder.constData(), 0755), 0);
    // The frame goes back to root at 0600: nobody cannot open it, although the folder around it is
    // nobody's.
    if (situation == QLatin1String("unreadable frame")) {
        const QByteArray frame = QFile::encodeName(images.filePath(QStringLiteral("M42_0002.fit")));
        QCOMPARE(::chown(frame.constData(), 0, 0), 0);
        QCOMPARE(::chmod(frame.constData(), 0600), 0);
    } else if (situation == QLatin1String("read-only folder")) {
        QCOMPARE(::chown(folder.constData(), 0, 0), 0);
    }

    // The build folder may lie where that account cannot go (a home of mode 0700): it runs a
    // copy of the program from its own folder.
    const QString program = home.filePath(QStringLiteral("nebulift"));
    QVERIFY(QFile::copy(Program(), program));
    // The copy is owned by root, so others need read and execute on it for nobody to start it.
    QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOther |
                                               QFileDevice::ReadOther));
    // Both runs go through this one lambda, so --dry-run is the only difference between them.
    const auto runAsNobody = [&](const QStringList& options) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // QT_QPA_PLATFORM is removed as well, so nothing in the test's own environment picks a
        // display platform for the child.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        for (const char* variable : variables)
            environment.insert(QLatin1String(variable),
                               home.filePath(QString::fromLatin1(variable)));
        environment.insert(QStringLiteral("HOME"), home.path());
        process.setProcessEnvironment(environment);
        // setpriv sets real and effective uid and gid to nobody and clears supplementary groups,
        // so none of root's groups can grant access the account lacks.
        process.start(QStringLiteral("setpriv"),
                      QStringList{QStringLiteral("--reuid=%1").arg(nobody),
                                  QStringLiteral("--regid=%1").arg(nobody),
                                  QStringLiteral("--clear-groups"), program} +
                          options + QStringList{images.path()});
        // After a timeout the child is killed; the wait that follows reaps it in either case.
        if (!process.waitForFinished(90000))
            process.kill();
        process.waitForFinished();
        return Outcome{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                       QString::fromLocal8Bit(process.readAllStandardOutput()),
                       QString::fromLocal8Bit(process.readAllStandardError())};
    };
    const Outcome dry = runAsNobody({QStringLiteral("--dry-run")});
    // The dry run must give the row's status and phrase; the real run is held only to the same
    // status.
    QVERIFY2(dry.exitCode == exitCode && dry.output.contains(said),
             qPrintable(QString::number(dry.exitCode) + u'\n' + dry.output + dry.errors));
    const Outcome real = runAsNobody({});
    QVERIFY2(real.exitCode == exitCode,
             qPrintable(QString::number(real.exitCode) + u'\n' + real.errors));
    // Let the temporary folders go.
    QCOMPARE(::chown(folder.constData(), 0, 0), 0);
}

NEBULIFT_TEST_MAIN(TestDryRun)
#include "tst_dryrun.moc"
