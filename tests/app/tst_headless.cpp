/*
 * Drives the real program as cron, ssh or a person at a terminal would meet it on a machine
 * without a display. It covers --set with secrets on standard input, --show-settings, --configure
 * answered from a pipe and from a pseudo-terminal, and starts that need the window. Nebulift runs
 * the binary through QProcess with a cron-like environment, writes all input at once and closes
 * standard input. StoredSettings reads the hive as bytes so a case can prove nothing was written.
 * TerminalSession forks the program onto a pty, and its expect, type, interrupt and finish follow
 * the order of the program's prompts; init deletes the hive so every case starts with no settings.
 */
#include "tests/app/UnattendedTest.h"
#include "tests/support/ImageFolder.h"
#include "tests/support/TestMain.h"

#include "platform/registry/Registry.h"
#include "settings/Config.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

using UnattendedTest::CronEnvironment;
using UnattendedTest::Program;

namespace {

struct Outcome
{
    int exitCode = -1; // -1: it crashed or hung
    QString output;
    QString errors;
};

// The real program with `input` on its standard input, where cron or ssh would start it.
Outcome Nebulift(const QStringList& arguments, const QByteArray& input = {},
                 const QProcessEnvironment& environment = CronEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(Program(), arguments);
    // A program that never started gives the empty Outcome, with exit code -1.
    if (!process.waitForStarted())
        return {};
    // All input is written and the write channel closed, so a prompt that reads past the supplied
    // answers gets end of file instead of waiting until the 90 s limit.
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(90000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

// Empty when there is no hive, as right after init. Cases that must prove no write first create
// the hive with --set, so they never compare two empty reads.
QByteArray StoredSettings()
{
    QFile hive(TRegistry::DefaultHivePath());
    return hive.open(QIODevice::ReadOnly) ? hive.readAll() : QByteArray();
}

// The text's UTF-16 code units in the host's byte order, two bytes each, with no terminator; used
// to check the hive holds the password in neither UTF-8 nor UTF-16.
QByteArray Utf16Le(const QString& text)
{
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

// The program on a pseudo-terminal, as a person at an ssh session meets it: what it writes is
// read back with the terminal's own echo of what was typed.
class TerminalSession
{
public:
    // argv and envp are built from byte arrays before the fork, so the child only calls execve and
    // _exit, which is what a forked copy of a threaded process may safely do.
    TerminalSession(const QStringList& arguments, const QProcessEnvironment& environment)
    {
        QList<QByteArray> argumentBytes{QFile::encodeName(Program())};
        for (const QString& argument : arguments)
            argumentBytes << argument.toLocal8Bit();
        QList<QByteArray> environmentBytes;
        for (const QString& entry : environment.toStringList())
            environmentBytes << entry.toLocal8Bit();
        std::vector<char*> argv, envp;
        for (QByteArray& bytes : argumentBytes)
            argv.push_back(bytes.data());
        argv.push_back(nullptr);
        for (QByteArray& bytes : environmentBytes)
            envp.push_back(bytes.data());
        envp.push_back(nullptr);
        // forkpty gives the child the pty's slave side as controlling terminal and standard
        // streams; m_master is the parent's end. On failure it returns -1, which started()
        // reports.
        m_child = ::forkpty(&m_master, nullptr, nullptr, nullptr);
        // execve does no PATH search, so argv[0] is the full path from Program(); if the exec
        // fails, 127 is the status finish would see.
        if (m_child == 0) {
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }
    // A session that finish never reaped is killed and reaped here, so a failed case leaves no
    // program running on its terminal.
    ~TerminalSession()
    {
        if (m_child > 0 && !m_ended) {
            ::kill(m_child, SIGKILL);
            ::waitpid(m_child, nullptr, 0);
        }
        if (m_master >= 0)
            ::close(m_master);
    }
    bool started() const { return m_child > 0 && m_master >= 0; }
    // Reads until `text` has appeared since the last expect; false after 60 s without it.
    bool expect(const QString& text)
    {
        // m_unread is consumed through the end of the match, so a second expect needs new text
        // after it; output printed before the match is dropped from m_unread but kept in m_screen.
        const QDeadlineTimer deadline(60000);
        while (!m_unread.contains(text)) {
            // readSome returns false on a poll timeout or once the read ends, as it does with EIO
            // after the program closed the terminal.
            if (deadline.hasExpired() || !readSome(int(deadline.remainingTime())))
                return false;
        }
        m_unread = m_unread.mid(m_unread.indexOf(text) + text.size());
        return true;
    }
    void type(const QString& line)
    {
        // A line ends with a carriage return, as the Enter key sends; the terminal turns it into a
        // newline for the program and echoes it only while echo is on.
        const QByteArray bytes = line.toLocal8Bit() + '\r';
        QCOMPARE_GE(::write(m_master, bytes.constData(), size_t(bytes.size())), 0);
    }
    // Ctrl+C, as the terminal turns it into SIGINT for the program.
    void interrupt()
    {
        // 0x03 is the terminal's default interrupt character, so the line discipline, not this
        // process, sends SIGINT to the program.
        const char intr = 0x03;
        QCOMPARE(::write(m_master, &intr, 1), ssize_t(1));
    }
    // True while the terminal echoes what is typed.
    bool echoes() const
    {
        // Read through the master, which on Linux reports the settings the program set on the
        // slave side; password prompts work by turning ECHO off.
        termios settings{};
        return ::tcgetattr(m_master, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
    }
    // Everything the terminal showed so far.
    const QString& screen() const { return m_screen; }
    // The exit status once the program ended, after reading what it still wrote; -1 when a
    // signal ended it (`signal` says which).
    int finish(int* signal = nullptr)
    {
        // Output is drained until the pty closes or 60 s pass without any, so screen() holds
        // everything the program wrote before it is reaped.
        while (readSome(60000)) {
        }
        int status = 0;
        // waitpid blocks until the program ends. If it fails, m_ended stays false and the
        // destructor still kills and reaps the child.
        if (::waitpid(m_child, &status, 0) != m_child)
            return -1;
        m_ended = true;
        if (signal != nullptr)
            *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        // For example, a program killed by Ctrl+C returns -1 and sets *signal to SIGINT; a normal
        // exit with status 0 returns 0 and sets *signal to 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    bool readSome(int timeoutMs)
    {
        // Waits at most timeoutMs for output; a timeout or a poll error counts as no more data.
        pollfd fd{m_master, POLLIN, 0};
        if (::poll(&fd, 1, timeoutMs) <= 0)
            return false;
        char buffer[4096];
        const ssize_t got = ::read(m_master, buffer, sizeof buffer);
        if (got <= 0)
            return false; // EIO once the program has closed the terminal
        // m_screen keeps everything for failure messages, while m_unread keeps only what expect
        // has not yet consumed.
        const QString text = QString::fromLocal8Bit(buffer, got);
        m_screen += text;
        m_unread += text;
        return true;
    }

    // -1 until forkpty succeeds; the destructor closes it only if it was opened.
    int m_master = -1;
    pid_t m_child = -1;
    // Set once finish has reaped the child, so the destructor never signals a pid that may have
    // been reused.
    bool m_ended = false;
    QString m_screen;
    QString m_unread;
};

} // namespace

// The set-up of a machine that has no display: `--set` with secrets from standard input,
// `--show-settings`, `--configure` in a terminal, and what a start that needs the window says
// there. Always the real program, against a real FTP server on loopback.
class TestHeadless : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void setThenRunDelivers();
    void refused_data();
    void refused();
    void showSettingsMasksSecrets();
    void noDisplay_data();
    void noDisplay();
    void configureFromStdin();
    void configureEndsEarly();
    void configureInTerminal();
    void configureStoppedAtThePassword();
};

void TestHeadless::init()
{
    // The hive is deleted before each case, so settings stored by one case never reach the next.
    QFile::remove(TRegistry::DefaultHivePath());
}

void TestHeadless::setThenRunDelivers()
{
    TestSupport::FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    TestSupport::ImageFolder images;
    images.addFile(QStringLiteral("M42_0001.fit"), QByteArray(1000, 'a'));
    const QString password = QStringLiteral("secret");

    // The password arrives as one line on standard input, never on the command line. All the
    // listed names are stored in a single run, and the report names them in the order given, with
    // Password last.
    const Outcome set = Nebulift(
        {QStringLiteral("--set"), QStringLiteral("FtpServer=") + server.hostPort(),
         QStringLiteral("UserId=") + server.user(), QStringLiteral("LocalDir=") + images.path(),
         QStringLiteral("RecentFiles=no"), QStringLiteral("PrefixZipFile=M42"),
         QStringLiteral("AutoRunInterval=50"), QStringLiteral("--password-stdin")},
        (password + u'\n').toUtf8());
    QVERIFY2(set.exitCode == 0, qPrintable(set.output + set.errors));
    QVERIFY2(set.output.contains(QStringLiteral("Stored: FtpServer, UserId, LocalDir, "
                                                "RecentFiles, PrefixZipFile, AutoRunInterval, "
                                                "Password.")),
             qPrintable(set.output));
    // Sealed as the window seals it: the password is nowhere in the file in clear.
    const QByteArray stored = StoredSettings();
    QVERIFY(!stored.contains(password.toUtf8()));
    QVERIFY(!stored.contains(Utf16Le(password)));
    {
        // Read back through TConfig: the password comes out in clear although the hive holds it in
        // neither encoding.
        TConfig config;
        config.DiscardChanges();
        QCOMPARE(config.Password, password);
        QCOMPARE(config.LocalDir, images.path());
    }

    // The first night after the set-up, as cron starts it.
    const UnattendedTest::Run run = UnattendedTest::Start({images.path()});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    const QStringList delivered =
        QDir(server.root()).entryList({QStringLiteral("M42 *.zip")}, QDir::Files);
    // Exactly one archive with the stored prefix reaches the server, so the values from --set
    // alone were enough for a run given only the folder.
    QCOMPARE(delivered.size(), 1);
}

void TestHeadless::refused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("error");

    // Each expected message only has to start standard error, so the rest of the line, such as the
    // full list of setting names, may grow without breaking the case.
    QTest::newRow("unknown name")
        << QStringList{"--set", "FtpServer=example.org", "Speed=3"} << QByteArray()
        << "nebulift: there is no setting \"Speed\"; the settings are Protocol, FtpServer,";
    // FtpServer=example.org is valid but Hours=six is not; refused() checks the hive is unchanged,
    // so one bad pair stores none of them.
    QTest::newRow("bad value, none stored")
        << QStringList{"--set", "FtpServer=example.org", "Hours=six"} << QByteArray()
        << "nebulift: Hours: \"six\" is not a whole number from 1 to 999";
    QTest::newRow("no NAME=VALUE")
        << QStringList{"--set", "Hours"} << QByteArray() << "nebulift: \"Hours\" is not NAME=VALUE";
    // A secret given as NAME=VALUE is refused, and refused() also checks that the value hunter2
    // never shows in the error.
    QTest::newRow("password on the command line")
        << QStringList{"--set", "Password=hunter2"} << QByteArray()
        << "nebulift: Password is never given on the command line: use --password-stdin";
    // The name is matched whatever its case: "keypassphrase" is answered with the setting's own
    // spelling, KeyPassphrase.
    QTest::newRow("passphrase on the command line")
        << QStringList{"--set", "keypassphrase=hunter2"} << QByteArray()
        << "nebulift: KeyPassphrase is never given on the command line: use --passphrase-stdin";
    // --password-stdin with nothing on standard input is refused rather than storing an empty
    // password.
    QTest::newRow("no password on stdin")
        << QStringList{"--set", "UserId=bob", "--password-stdin"} << QByteArray()
        << "nebulift: no password on standard input";
    QTest::newRow("--set alone") << QStringList{"--set"} << QByteArray()
                                 << "nebulift: --set needs NAME=VALUE";
    QTest::newRow("--set with --configure")
        << QStringList{"--set", "Hours=3", "--configure"} << QByteArray()
        << "nebulift: --set and --configure do not go together";
}

void TestHeadless::refused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QString, error);
    // A first --set creates the hive, so the before and after bytes compared below are real
    // content.
    QCOMPARE(Nebulift({QStringLiteral("--set"), QStringLiteral("Hours=5")}).exitCode, 0);
    const QByteArray before = StoredSettings();

    const Outcome refused = Nebulift(arguments, input);
    // Every refusal in the table gives 64, whether the cause is a name, a value or a combination
    // of options.
    QCOMPARE(refused.exitCode, 64);
    QVERIFY2(refused.errors.startsWith(error), qPrintable(refused.errors));
    QVERIFY(!refused.errors.contains(QStringLiteral("hunter2")));
    QCOMPARE(StoredSettings(), before);
}

void TestHeadless::showSettingsMasksSecrets()
{
    // One standard input carries both secrets, and the checks below show the first line became the
    // password and the second the passphrase, inner spaces kept.
    const Outcome set = Nebulift({QStringLiteral("--set"), QStringLiteral("UserId=observer"),
                                  QStringLiteral("Protocol=3"), QStringLiteral("--password-stdin"),
                                  QStringLiteral("--passphrase-stdin")},
                                 "pass word\nphrase of the key\n");
    QVERIFY2(set.exitCode == 0, qPrintable(set.errors));
    {
        TConfig config;
        config.DiscardChanges();
        QCOMPARE(config.Password, QStringLiteral("pass word"));
        QCOMPARE(config.KeyPassphrase, QStringLiteral("phrase of the key"));
    }
    const QByteArray before = StoredSettings();

    const Outcome shown = Nebulift({QStringLiteral("--show-settings")});
    QCOMPARE(shown.exitCode, 0);
    const QStringList lines = shown.output.split(u'\n', Qt::SkipEmptyParts);
    // Protocol 3 is shown with its name, each secret as eight asterisks whatever its length,
    // HostDir as empty, and Hours, never set here, as 12.
    for (const QString& line :
         {QStringLiteral("Protocol=3 (SFTP)"), QStringLiteral("UserId=observer"),
          QStringLiteral("Password=********"), QStringLiteral("KeyPassphrase=********"),
          QStringLiteral("HostDir="), QStringLiteral("Hours=12")})
        QVERIFY2(lines.contains(line),
                 qPrintable(line + QStringLiteral(" not in\n") + shown.output));
    QVERIFY(!shown.output.contains(QStringLiteral("pass word")));
    QVERIFY(!shown.output.contains(QStringLiteral("phrase of")));
    // Showing the settings must leave the hive exactly as it was.
    QCOMPARE(StoredSettings(), before);
}

void TestHeadless::noDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("said");

    // An empty display means the row leaves DISPLAY out of the cron environment altogether.
    QTest::newRow("plain start") << QStringList{} << ""
                                 << "nebulift: no display for the window;";
    // An option only the window uses meets the same refusal as a plain start.
    QTest::newRow("an option for the window") << QStringList{"--zip64"} << ""
                                              << "nebulift: no display for the window;";
    // Left over from another session: Qt would abort and dump core.
    QTest::newRow("display that is not there")
        << QStringList{} << ":7931"
        << "nebulift: the window cannot open on the display \":7931\";";
}

void TestHeadless::noDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, display);
    QFETCH(QString, said);
    QProcessEnvironment environment = CronEnvironment();
    // Only a row with a display puts DISPLAY back, pointing at one that does not exist.
    if (!display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), display);

    const Outcome start = Nebulift(arguments, {}, environment);
    // The refusal is status 64 with exactly one line on standard error, and that line must name
    // every way to use the program without a display.
    QCOMPARE(start.exitCode, 64);
    QVERIFY2(start.errors.startsWith(said), qPrintable(start.errors));
    QCOMPARE(start.errors.count(u'\n'), qsizetype(1));
    for (const QString& way : {QStringLiteral("--configure"), QStringLiteral("--set"),
                               QStringLiteral("--test-connection"), QStringLiteral("FOLDER")})
        QVERIFY2(start.errors.contains(way), qPrintable(start.errors));
    // Nothing goes to standard output, so a cron mail or a pipe sees only the error.
    QCOMPARE(start.output, QString());
}

void TestHeadless::configureFromStdin()
{
    TestSupport::FtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    // The remote directory must exist, because the connection test changes into it and lists it.
    QVERIFY(QDir(server.root()).mkdir(QStringLiteral("incoming")));
    // One answer per prompt in the order asked: protocol 0, then the server twice, the first
    // malformed. After that come user, password, remote directory, y for passive mode, file type,
    // prefix, n for deleting the local archive, then y to test and y to store.
    const QStringList answers{
        QStringLiteral("0"),
        QStringLiteral("no such host!"), // refused, and asked again
        server.hostPort(),
        server.user(),
        server.password(),
        QStringLiteral("incoming"),
        QStringLiteral("y"),
        QStringLiteral("CR2"),
        QStringLiteral("M42"),
        QStringLiteral("n"),
        QStringLiteral("y"), // test
        QStringLiteral("y"), // store
    };
    // Joined with newlines plus a final one, so the last answer is a complete line too.
    const Outcome first =
        Nebulift({QStringLiteral("--configure")}, answers.join(u'\n').toUtf8() + '\n');
    QVERIFY2(first.exitCode == 0, qPrintable(first.output + first.errors));
    QVERIFY2(first.output.contains(QStringLiteral("FtpServer: ")), qPrintable(first.output));
    QVERIFY2(first.output.contains(QStringLiteral("changed to \"incoming\" and listed it")) &&
                 first.output.contains(QStringLiteral("the settings work")),
             qPrintable(first.output));
    // Plain FTP asks no key file; SFTP's questions stay away.
    QVERIFY(!first.output.contains(QStringLiteral("Private key file")));
    {
        TConfig config;
        config.DiscardChanges();
        QCOMPARE(config.FtpServer, server.hostPort());
        QCOMPARE(config.UserId, server.user());
        QCOMPARE(config.Password, server.password());
        QCOMPARE(config.HostDir, QStringLiteral("incoming"));
        QVERIFY(config.PassiveMode);
        QCOMPARE(config.FileExt, QStringLiteral("CR2"));
        QCOMPARE(config.PrefixZipFile, QStringLiteral("M42"));
        QVERIFY(!config.DeleteZip);
    }
    const QByteArray stored = StoredSettings();

    // Enter keeps each value, "-" empties a text; the password stays as it was.
    const Outcome second = Nebulift({QStringLiteral("--configure")}, "\n\n\n\n\n\n\n-\n\nn\ny\n");
    // Here the input is Enter for protocol, server, user, password, directory, passive mode and
    // file type, "-" for the prefix, Enter for deleting, n to the test and y to store. The checks
    // below show only the prefix changed.
    QVERIFY2(second.exitCode == 0, qPrintable(second.output + second.errors));
    QVERIFY2(second.output.contains(QStringLiteral("User Id [%1]: ").arg(server.user())),
             qPrintable(second.output));
    // A stored password is shown in the prompt as [stored] and never in clear.
    QVERIFY(second.output.contains(QStringLiteral("Password [stored]: ")));
    QVERIFY(!second.output.contains(server.password()));
    TConfig config;
    config.DiscardChanges();
    QCOMPARE(config.Password, server.password());
    QCOMPARE(config.FtpServer, server.hostPort());
    QCOMPARE(config.PrefixZipFile, QString());
    QCOMPARE(config.FileExt, QStringLiteral("CR2"));
}

void TestHeadless::configureEndsEarly()
{
    QCOMPARE(Nebulift({QStringLiteral("--set"), QStringLiteral("UserId=before")}).exitCode, 0);
    const QByteArray before = StoredSettings();
    // Input ends after protocol, server and user. End of standard input stops the dialogue with
    // status 1 before anything is stored, so UserId=before stays.
    const Outcome ended = Nebulift({QStringLiteral("--configure")}, "1\nexample.org\nafter\n");
    QCOMPARE(ended.exitCode, 1);
    QVERIFY2(ended.output.contains(QStringLiteral("nothing was stored")), qPrintable(ended.output));
    QCOMPARE(StoredSettings(), before);
}

void TestHeadless::configureInTerminal()
{
    TestSupport::FtpServer::Options options;
    // Explicit TLS on the test server, so the connection test meets a certificate the program asks
    // the user to trust.
    options.tls = QStringLiteral("explicit");
    TestSupport::FtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));

    TerminalSession terminal({QStringLiteral("--configure")}, CronEnvironment());
    QVERIFY(terminal.started());
    // Returns false when the prompt does not appear within expect's 60 s, which the QVERIFY turns
    // into a failure.
    const auto answer = [&terminal](const QString& prompt, const QString& line) {
        if (!terminal.expect(prompt))
            return false;
        terminal.type(line);
        return true;
    };
    QVERIFY2(answer(QStringLiteral("Protocol ("), QStringLiteral("1")),
             qPrintable(terminal.screen()));
    QVERIFY(answer(QStringLiteral("FTP server"), server.hostPort()));
    QVERIFY(answer(QStringLiteral("User Id"), server.user()));
    // [none] confirms the hive was empty after init, so nothing is shown as stored.
    QVERIFY(answer(QStringLiteral("Password [none]: "), server.password()));
    QVERIFY(answer(QStringLiteral("Remote directory"), QString()));
    // TLS always uses passive mode: no question about it.
    QVERIFY(answer(QStringLiteral("Image file type"), QString()));
    QVERIFY(answer(QStringLiteral("Archive prefix"), QString()));
    QVERIFY(answer(QStringLiteral("Delete the local archive"), QString()));
    // Empty answers take the defaults: [Y/n] means yes, [y/N] means no.
    QVERIFY(answer(QStringLiteral("Test the connection now? [Y/n]: "), QString()));
    QVERIFY2(
        answer(QStringLiteral("Trust this certificate from now on? [y/N]: "), QStringLiteral("y")),
        qPrintable(terminal.screen()));
    QVERIFY2(answer(QStringLiteral("Store these settings? [Y/n]: "), QStringLiteral("y")),
             qPrintable(terminal.screen()));
    // finish reads the rest of the output before reaping, so the screen checks below see the final
    // messages.
    QCOMPARE(terminal.finish(), 0);
    const QString screen = terminal.screen();
    QVERIFY2(!screen.contains(QStringLiteral("Passive mode")), qPrintable(screen));
    QVERIFY2(screen.contains(QStringLiteral("the settings work")), qPrintable(screen));
    // What was typed shows, except the password.
    QVERIFY2(screen.contains(server.user()), qPrintable(screen));
    // The password was typed while echo was off, so the terminal never wrote it back.
    QVERIFY2(!screen.contains(server.password()), qPrintable(screen));

    // The certificate is trusted for good: the next test needs nobody to answer.
    const Outcome test = Nebulift({QStringLiteral("--test-connection")});
    QVERIFY2(test.exitCode == 0, qPrintable(test.errors));
    TConfig config;
    config.DiscardChanges();
    // After this session the stored protocol is 1 and the password is the one typed at the
    // terminal.
    QCOMPARE(config.UploadProtocol(), 1);
    QCOMPARE(config.Password, server.password());
}

void TestHeadless::configureStoppedAtThePassword()
{
    // Ctrl+C while the echo is off for the password: the terminal must not stay silent for
    // whatever the user types next in that shell, and nothing is stored.
    QCOMPARE(Nebulift({QStringLiteral("--set"), QStringLiteral("UserId=before")}).exitCode, 0);
    const QByteArray before = StoredSettings();
    TerminalSession terminal({QStringLiteral("--configure")}, CronEnvironment());
    QVERIFY(terminal.started());
    QVERIFY(terminal.expect(QStringLiteral("Protocol (")));
    terminal.type(QStringLiteral("0"));
    QVERIFY(terminal.expect(QStringLiteral("FTP server")));
    terminal.type(QStringLiteral("example.org"));
    QVERIFY(terminal.expect(QStringLiteral("User Id")));
    terminal.type(QStringLiteral("after"));
    // Matched only up to the bracket, since what follows depends on what is stored.
    QVERIFY(terminal.expect(QStringLiteral("Password [")));
    // Echo must be off at the prompt, or the later check that it is back on would prove nothing.
    QVERIFY(!terminal.echoes());
    terminal.interrupt();
    int signal = 0;
    // The program ends by SIGINT itself, not with an exit status, yet the terminal's echo must
    // already be restored.
    QCOMPARE(terminal.finish(&signal), -1);
    QCOMPARE(signal, SIGINT);
    // The terminal outlives the program, so the settings read here are the ones the user's shell
    // would get next.
    QVERIFY(terminal.echoes());
    QCOMPARE(StoredSettings(), before);
}

NEBULIFT_TEST_MAIN(TestHeadless)
#include "tst_headless.moc"
