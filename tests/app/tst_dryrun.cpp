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

namespace {

QString Program()
{
    return qEnvironmentVariable("NEBULIFT_BIN_DIR") + QStringLiteral("/nebulift");
}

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
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process.setProcessEnvironment(environment);
    process.start(Program(), QStringList{QStringLiteral("--dry-run")} + parameters);
    if (!process.waitForFinished(90000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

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
};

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
    QTest::newRow("goes ahead") << "secret" << true << QStringList{"14", "M42"} << 0
                                << night + QStringList{"Connection test: ", "A run would go ahead"};
    QTest::newRow("every file without HOURS")
        << "secret" << true << QStringList{} << 0
        << QStringList{"Files to pack: 3, 7,000 bytes", "Archive: OLD 20"};
    QTest::newRow("login refused")
        << "wrong" << true << QStringList{"14", "M42"} << 1
        << night + QStringList{"A run would fail: Connection test failed: "};
    QTest::newRow("server down") << "secret" << false << QStringList{"14", "M42"} << 1
                                 << QStringList{"Files to pack: 2", "Server: %SERVER%",
                                                "A run would fail: Connection test failed: "};
    QTest::newRow("nothing changed lately")
        << "secret" << true << QStringList{"1"} << 2
        << QStringList{"Files to pack: 0, 0 bytes", "Connection test: ", "Nothing to upload"};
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
    const QDateTime now = QDateTime::currentDateTime();
    images.addFile(QStringLiteral("M42_0001.fit"), QByteArray(1000, 'a'), now.addSecs(-3 * 3600));
    images.addFile(QStringLiteral("M42_0002.fit"), QByteArray(2000, 'b'), now.addSecs(-2 * 3600));
    images.addFile(QStringLiteral("M42_0000.fit"), QByteArray(4000, 'c'), now.addDays(-7));
    TestSupport::ImageFolder storedFolder;
    const QString storedServer =
        serverUp ? server.hostPort()
                 : QStringLiteral("127.0.0.1:%1").arg(TestSupport::FtpServer::closedPort());
    {
        TConfig config;
        config.LocalDir = storedFolder.path();
        config.FileExt = QStringLiteral("FIT");
        config.PrefixZipFile = QStringLiteral("OLD");
        config.FtpServer = storedServer;
        config.UserId = server.user();
        config.Password = password;
        config.Save();
    }
    const QByteArray settingsBefore = StoredSettings();
    QVERIFY(!settingsBefore.isEmpty());

    const Outcome run = DryRun(QStringList{images.path()} + parameters);
    const QString shown = run.output + run.errors;
    QVERIFY2(run.exitCode == exitCode, qPrintable(QString::number(run.exitCode) + u'\n' + shown));
    for (QString text : said) {
        text.replace(QStringLiteral("%SERVER%"), storedServer);
        QVERIFY2(run.output.contains(text),
                 qPrintable(text + QStringLiteral(" not in:\n") + shown));
    }

    // Nothing was packed, nothing reached the server, and no setting changed.
    QCOMPARE(QDir(images.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
    QCOMPARE(QDir(server.root()).entryList(QDir::Files | QDir::Hidden), QStringList{});
    QCOMPARE(StoredSettings(), settingsBefore);
}

NEBULIFT_TEST_MAIN(TestDryRun)
#include "tst_dryrun.moc"
