#include "tests/support/TestMain.h"

#include "platform/runlock/FolderLock.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The moment a holder says it started; seconds only, as the record keeps them.
const QDateTime HolderStart(QDate(2026, 12, 16), QTime(2, 5, 7));

// The lock holder of the process rows: this same program started with the folder in
// NEBULIFT_HOLD_FOLDER. It takes the lock, says "held" and waits to be killed.
int HoldLock(const QString& folder)
{
    FolderLock lock(folder, HolderStart);
    std::printf("%s\n", lock.IsHeld() ? "held" : qPrintable(lock.ErrorString()));
    std::fflush(stdout);
    while (lock.IsHeld())
        ::pause();
    return 1;
}

int FileMode(const QString& path)
{
    struct stat status = {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return int(status.st_mode & 07777);
}

} // namespace

class TestFolderLock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void secondLock_data();
    void secondLock();
    void lockFilesArePrivate_data();
    void lockFilesArePrivate();
    void foreignLockFileRefused();

private:
    QTemporaryDir m_runtime;
    QTemporaryDir m_folders;
};

void TestFolderLock::initTestCase()
{
    QVERIFY(m_runtime.isValid() && m_folders.isValid());
    // Locks of this test never meet those of a real run.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    QVERIFY(QDir(m_folders.path()).mkpath(QStringLiteral("night/frames")));
    QVERIFY(QDir(m_folders.path()).mkpath(QStringLiteral("other")));
    QVERIFY(QFile::link(m_folders.filePath(QStringLiteral("night")),
                        m_folders.filePath(QStringLiteral("link"))));
}

void TestFolderLock::secondLock_data()
{
    // holder: who takes the lock on night/ first; second: the path the second lock names.
    QTest::addColumn<QString>("holder");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("granted");
    const auto row = [](const char* name, const char* holder, const char* second, bool granted) {
        QTest::newRow(name) << QString::fromLatin1(holder) << QString::fromLatin1(second)
                            << granted;
    };
    row("same folder, two objects", "object", "night", false);
    row("same folder, other spelling", "object", "night/frames/..", false);
    row("same folder through a symlink", "object", "link", false);
    row("different folders", "object", "other", true);
    row("holder object gone", "gone", "night", true);
    // A program started meanwhile (the manual's viewer) outlives the holder's run.
    row("holder object gone, its child lives on", "parent", "night", true);
    row("holder process", "process", "night", false);
    row("holder process killed with SIGKILL", "killed", "night", true);
}

void TestFolderLock::secondLock()
{
    QFETCH(QString, holder);
    QFETCH(QString, second);
    QFETCH(bool, granted);
    const QString night = m_folders.filePath(QStringLiteral("night"));

    std::unique_ptr<FolderLock> first;
    QProcess process;
    qint64 holderPid = QCoreApplication::applicationPid();
    if (holder == QLatin1String("object") || holder == QLatin1String("gone") ||
        holder == QLatin1String("parent")) {
        first = std::make_unique<FolderLock>(night, HolderStart);
        QVERIFY2(first->IsHeld(), qPrintable(first->ErrorString()));
        if (holder == QLatin1String("parent")) {
            process.start(QStringLiteral("sleep"), {QStringLiteral("60")});
            QVERIFY2(process.waitForStarted(), "sleep (coreutils) is needed for this row");
        }
        if (holder != QLatin1String("object"))
            first.reset();
    } else {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("NEBULIFT_HOLD_FOLDER"), night);
        process.setProcessEnvironment(environment);
        process.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(process.waitForReadyRead(30000));
        QCOMPARE(process.readLine().trimmed(), QByteArray("held"));
        holderPid = process.processId();
    }
    if (holder == QLatin1String("killed")) {
        // The holder is refused to others while it lives, then dies without a word.
        QCOMPARE(FolderLock(night).Holder().pid, holderPid);
        ::kill(pid_t(holderPid), SIGKILL);
        QVERIFY(process.waitForFinished(30000));
    }

    const FolderLock lock(m_folders.filePath(second));
    QVERIFY2(lock.ErrorString().isEmpty(), qPrintable(lock.ErrorString()));
    QCOMPARE(lock.IsHeld(), granted);
    QCOMPARE(lock.IsTaken(), !granted);
    if (!granted) {
        QCOMPARE(lock.Holder().pid, holderPid);
        QCOMPARE(lock.Holder().started, HolderStart);
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(30000);
    }
}

void TestFolderLock::lockFilesArePrivate_data()
{
    // Cron sets up no session and often no XDG_RUNTIME_DIR; a desktop session has one. Both
    // must meet at the same lock folder, which no other account can make first.
    QTest::addColumn<bool>("runtimeDir");
    QTest::newRow("XDG_RUNTIME_DIR set") << true;
    QTest::newRow("XDG_RUNTIME_DIR unset") << false;
}

void TestFolderLock::lockFilesArePrivate()
{
    QFETCH(bool, runtimeDir);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QByteArray savedTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    if (!runtimeDir)
        qunsetenv("XDG_RUNTIME_DIR");
    const QString folder = m_folders.filePath(QStringLiteral("other"));
    const QString directory = FolderLock::LockDirectory();
    const QString file = FolderLock::LockFileFor(folder);
    QByteArray record;
    {
        const FolderLock lock(folder);
        QVERIFY2(lock.IsHeld(), qPrintable(lock.ErrorString()));
        QFile read(file);
        QVERIFY(read.open(QIODevice::ReadOnly));
        record = read.readAll();
    }
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    qputenv("TMPDIR", savedTemp);

    QCOMPARE(directory, qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/nebulift/locks"));
    QVERIFY(file.startsWith(directory + u'/'));
    QCOMPARE(FileMode(directory), 0700);
    QCOMPARE(FileMode(file), 0600);
    QVERIFY2(record.startsWith(QByteArray::number(QCoreApplication::applicationPid()) + '\n'),
             record.constData());
    // Released: the record is gone with the lock, the file stays for the next run.
    QCOMPARE(QFileInfo(file).size(), 0);
}

void TestFolderLock::foreignLockFileRefused()
{
    // A lock file that another account put into the lock folder (once left open to others)
    // holds no lock of this user's runs: it is refused, never honoured as a holder.
    QVERIFY2(::geteuid() == 0, "this case makes a file of another account: it needs root");
    const QString folder = m_folders.filePath(QStringLiteral("night/frames"));
    const QString file = FolderLock::LockFileFor(folder);
    {
        const FolderLock made(folder);
        QVERIFY(made.IsHeld());
    }
    QFile write(file);
    QVERIFY(write.open(QIODevice::WriteOnly));
    write.write("1\n2026-12-18T00:00:00Z\n");
    write.close();
    QCOMPARE(::chown(QFile::encodeName(file).constData(), 65534, 65534), 0);
    {
        const FolderLock lock(folder);
        QVERIFY(!lock.IsHeld());
        QVERIFY(!lock.IsTaken());
        QVERIFY2(lock.ErrorString().contains(QStringLiteral("not a file of this user's own")),
                 qPrintable(lock.ErrorString()));
    }
    QVERIFY(QFile::remove(file));
    const FolderLock again(folder);
    QVERIFY2(again.IsHeld(), qPrintable(again.ErrorString()));
}

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsSet("NEBULIFT_HOLD_FOLDER"))
        return HoldLock(qEnvironmentVariable("NEBULIFT_HOLD_FOLDER"));
    TestSupport::PrivateUserDirs userDirs;
    QCoreApplication app(argc, argv);
    TestFolderLock test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_folderlock.moc"
