/*
 * Runs the built program with no display, as cron would, in three cases: an upload to a local FTP
 * test server, a settings hive that cannot be read, and a command line it must refuse. Each case
 * first writes the stored settings or a raw hive, then starts the program through Start. It then
 * checks the exit code, the standard error text, and what reached the server and the stored
 * record.
 */
#include "FtpServer.h"
#include "ImageFolder.h"
#include "TestMain.h"

#include "Config.h"
#include "Registry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

// The real program, started the way cron starts it: parameters, no display.
class TestUnattended : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runEndsWithStatus_data();
    void runEndsWithStatus();
    void unreadableSettingsEndTheRun();
    void ignoredCommandLineEndsTheRun();

private:
    struct Run
    {
        int exitCode = -1;
        QString errors;
    };
    static Run Start(const QStringList& parameters);
};

// Waits at most 90 seconds. A hung run is killed, and a crash or a timeout both yield exit code
// -1.
TestUnattended::Run TestUnattended::Start(const QStringList& parameters)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(environment);
    process.start(qEnvironmentVariable("NEBULIFT_BIN_DIR") + QStringLiteral("/nebulift"),
                  parameters);
    if (!process.waitForFinished(90000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardError())};
}

void TestUnattended::runEndsWithStatus_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("withImages");
    QTest::addColumn<int>("exitCode");
    // Only the stored password changes between the first two rows, so it alone decides whether the
    // server accepts the login. The third row supplies no frames.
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
        // Three frames of 300000 bytes each, named M42_0001.fit to M42_0003.fit.
        for (int i = 1; i <= 3; ++i) {
            frames << QStringLiteral("M42_000%1.fit").arg(i);
            images.addFile(frames.last(), TestSupport::ImageFolder::fitsFrame(300000, i));
        }
    }
    {
        // The stored folder, hours, prefix and RecentFiles all differ from what the run receives,
        // so the checks after the run can tell that the command line's values were written back.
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

    // Three parameters: the source folder, 6 and M42. The checks below find them stored as
    // LocalDir, Hours and PrefixZipFile.
    const Run run = Start({images.path(), QStringLiteral("6"), QStringLiteral("M42")});
    QVERIFY2(run.exitCode == exitCode,
             qPrintable(QString::number(run.exitCode) + u'\n' + run.errors));

    const QStringList arrived =
        QDir(server.root()).entryList({QStringLiteral("*.zip")}, QDir::Files);
    if (exitCode == 0) {
        QCOMPARE(arrived.size(), 1);
        // The uploaded name starts with the prefix from the command line and a space, not with the
        // stored OLD.
        QVERIFY(arrived.first().startsWith(QStringLiteral("M42 ")));
        QVERIFY2(run.errors.contains(QStringLiteral("Upload OK: ")), qPrintable(run.errors));
        // Every frame comes back out of the uploaded archive byte for byte.
        for (const QString& frame : frames) {
            QProcess unzip;
            // unzip -p writes only the named entry to standard output and creates no files.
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
    // The local archive is deleted whatever the outcome.
    QCOMPARE(QDir(images.path()).entryList({QStringLiteral("*.zip")}, QDir::Files), QStringList());

    // What the command line set is what the settings now hold; the password only protected.
    TConfig written;
    QCOMPARE(written.LocalDir, images.path());
    QCOMPARE(written.Hours, 6);
    QCOMPARE(written.RecentFiles, true);
    QCOMPARE(written.PrefixZipFile, QStringLiteral("M42"));
    QCOMPARE(written.Password, password);
    // The hive file is searched for the password as UTF-8 and UTF-16, and for both as
    // comma-separated hex bytes. It passes only if none of these forms appears, in each data row.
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
    // The hive at the default path is replaced by one holding a value that cannot be read. The run
    // must exit with 1 and name that path in its errors; the file is removed afterwards.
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
    // "abc" stands where the first test passes the number of hours. The run must refuse it with
    // exit code 1 and quote it in its errors.
    const Run run = Start({images.path(), QStringLiteral("abc")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains(QStringLiteral("\"abc\"")), qPrintable(run.errors));
}

NEBULIFT_TEST_MAIN(TestUnattended)
#include "test_unattended.moc"
