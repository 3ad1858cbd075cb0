#include "tests/app/UnattendedTest.h"
#include "tests/support/FtpServer.h"
#include "tests/support/ImageFolder.h"
#include "tests/support/SftpServer.h"
#include "tests/support/TestMain.h"

#include "platform/protect/Protect.h"
#include "platform/registry/Registry.h"
#include "settings/Config.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace UnattendedTest;

// The real program, started the way cron starts it: parameters, no display; its statuses,
// options, log lines, connection test and trust.
class TestUnattended : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runEndsWithStatus_data();
    void runEndsWithStatus();
    void unreadableSettingsEndTheRun();
    void ignoredCommandLineEndsTheRun();
    void unreadableFolderFailsTheRun();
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
};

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
        QuickRun(config);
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
        QuickRun(config);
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
        QuickRun(config);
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
        QuickRun(config);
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
        QuickRun(config);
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
    // The refused run's archive stayed in the folder and is delivered first; the new night's
    // archive has a name of its own only when the minute changed in between. Nothing is left
    // in the folder either way.
    const QStringList delivered = archives();
    QVERIFY2(!delivered.isEmpty() && delivered.size() <= 2,
             qPrintable(delivered.join(u' ') + u'\n' + run.errors));
    QVERIFY2(Archives(images.path()).isEmpty(), qPrintable(Archives(images.path()).join(u' ')));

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
