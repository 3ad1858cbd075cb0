/*
 * Drives the main window through QtTest: each case writes a settings record with Store, builds a
 * TMainForm from it (some with command-line parameters), shows it, and then checks the widgets,
 * the live Config record, and what a fresh TConfig reads back after close. Listing checks go
 * through Rescan, which restarts the scan and waits for TimerShowFiles to fire, so lists are
 * compared only after a scan has run. The two ImageFolder members give every case the same stored
 * and given folders; other cases build their own folders. Feedback hooks answer message boxes and
 * count beeps, and WhenModal answers the folder browser that LocalDirButtonClick opens.
 */
#include "tests/support/ImageFolder.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/TestMain.h"

#include "app/Main.h"
#include "controls/Feedback.h"
#include "controls/MyEdit.h"
#include "dialogs/SelDirectory.h"
#include "platform/fileattr/FileAttributes.h"
#include "platform/registry/Registry.h"
#include "settings/Config.h"
#include "upload/FtpSetup.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Values Store writes. The defaults are the stored settings the command-line rows assume: 7 hours,
// recent files on, prefix OLD, extension FIT. Brace-initialising with only a folder, as in
// Store({path}), keeps the rest at these values.
struct StoredSettings
{
    QString localDir;
    qint32 hours = 7;
    bool recentFiles = true;
    QString prefix = QStringLiteral("OLD");
    QString fileExt = QStringLiteral("FIT");
};

// Writes through a freshly built TConfig and its Save, so a TMainForm built afterwards starts from
// these values. Record fields not assigned here keep whatever the new TConfig already held.
void Store(const StoredSettings& settings)
{
    TConfig config;
    config.LocalDir = settings.localDir;
    config.Hours = settings.hours;
    config.RecentFiles = settings.recentFiles;
    config.PrefixZipFile = settings.prefix;
    config.FileExt = settings.fileExt;
    config.Save();
}

// The texts are sorted case-sensitively, so capitals come first: {"a.fit", "B.FIT"} compares as
// {"B.FIT", "a.fit"}. Cases that check the form's own order read the box unsorted instead.
QStringList ListedFiles(const TMainForm& form)
{
    QStringList names;
    for (int i = 0; i < form.ListBox->count(); ++i)
        names << form.ListBox->item(i)->text();
    names.sort();
    return names;
}

// Re-arms the scan and waits for it to have run.
void Rescan(TMainForm& form)
{
    // The spy is attached before the restart, so a timeout fired by the restart is counted. The
    // wait allows five seconds and expects exactly one timeout.
    QSignalSpy scanned(form.TimerShowFiles, &QTimer::timeout);
    form.RestartFileScan();
    QTRY_COMPARE_WITH_TIMEOUT(scanned.size(), 1, 5000);
}

} // namespace

// Each private slot is a QtTest case, and each _data slot feeds rows to the case of the same name.
// The two folder members live as long as the test object, so all cases share them.
class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void commandLine_data();
    void commandLine();
    void typingFolderEmptiesPrefixAndScansOnce();
    void scanListsMatchingFiles();
    void scanRecentOnly();
    void scanMissingFolder();
    void scanDerivesPrefixOnce();
    void scanOrderAndPrefix_data();
    void scanOrderAndPrefix();
    void scanUnreadableFolder_data();
    void scanUnreadableFolder();
    void scanWhileBusyChangesNothing();
    void prefixIsCleaned();
    void prefixControlCharacterRefused_data();
    void prefixControlCharacterRefused();
    void unreadableSettingsArePlain_data();
    void unreadableSettingsArePlain();
    void typedKeysFollowTheEditRules();
    void closeWritesPositionAndSettings();
    void escapeLeavesTheWindowOpen();
    void ftpDialogWritesAsTyped();
    void undecryptablePasswordStopsTheJob();
    void folderBrowser_data();
    void folderBrowser();
    void folderReachedFromTheKeyboard();

private:
    // Used as the stored LocalDir by most cases.
    TestSupport::ImageFolder m_stored;
    // Used for "<given>" rows; its child "none" is never created, so it serves as the missing
    // folder.
    TestSupport::ImageFolder m_given;
};

void TestMainWindow::commandLine_data()
{
    QTest::addColumn<QStringList>("parameters");
    // takesFolder: the command line's folder and hours replace the stored ones. armed: the
    // auto-run timer is started and the run counts as unattended.
    QTest::addColumn<bool>("takesFolder");
    QTest::addColumn<int>("hours");
    QTest::addColumn<bool>("recentFiles");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("armed");
    QTest::addColumn<QString>("note"); // a status text that must be shown, or empty

    // "<given>" stands for an existing folder, "<missing>" for one that does not exist. The
    // stored settings are folder <stored>, 7 hours, recent files on, prefix OLD. An hour count
    // the up-down cannot show (it keeps to 1..999) stays in the record as given; when it is in
    // use (recent files on), the status says that the field shows another number.
    const QString given = QStringLiteral("<given>");
    const QString missing = QStringLiteral("<missing>");
    const QString none;
    // Shared start of the out-of-range note. The rows append what field and record hold: 5000
    // shows 999, and -3 shows 1.
    const QString clamped = QStringLiteral("outside the hour field's range (1 to 999)");
    // Without parameters nothing changes and the timer stays idle.
    QTest::newRow("none") << QStringList{} << false << 7 << true << "OLD" << false << none;
    // A folder alone stores 0 hours and turns recent files off.
    QTest::newRow("folder") << QStringList{given} << true << 0 << false << "OLD" << true << none;
    // A missing folder keeps the stored folder and hours, yet recent files are written off and the
    // timer is armed.
    QTest::newRow("missing folder")
        << QStringList{missing} << false << 7 << false << "OLD" << true << none;
    QTest::newRow("folder and 6") << QStringList{given, "6"} << true << 6 << true << "OLD" << true
                                  << none;
    QTest::newRow("folder and 0") << QStringList{given, "0"} << true << 0 << false << "OLD" << true
                                  << none;
    QTest::newRow("folder and 5000")
        << QStringList{given, "5000"} << true << 5000 << true << "OLD" << true
        << clamped + QStringLiteral(": the field shows 999, the file list uses 5000.");
    QTest::newRow("folder and -3")
        << QStringList{given, "-3"} << true << -3 << true << "OLD" << true
        << clamped + QStringLiteral(": the field shows 1, the file list uses -3.");
    QTest::newRow("missing folder and 6")
        << QStringList{missing, "6"} << false << 7 << true << "OLD" << true << none;
    // Hours that do not parse reject the whole command line: nothing is taken and nothing is
    // armed.
    QTest::newRow("hours not a number")
        << QStringList{given, "abc"} << false << 7 << true << "OLD" << false << none;
    QTest::newRow("three parameters")
        << QStringList{given, "6", "M42"} << true << 6 << true << "M42" << true << none;
    // The position counts from 1: in "M42\r" the carriage return is character 4.
    QTest::newRow("prefix with a carriage return")
        << QStringList{given, "6", "M42\r"} << true << 6 << true << "OLD" << true
        << QStringLiteral("The archive prefix contains a control character (U+000D at position "
                          "4) and was not taken from the command line; the stored prefix \"OLD\" "
                          "is used instead.");
    // With a fourth parameter the prefix is not taken, while folder and hours still are.
    QTest::newRow("four parameters")
        << QStringList{given, "6", "M42", "x"} << true << 6 << true << "OLD" << true << none;
    // The relative path must come out as the given folder's absolute path.
    QTest::newRow("relative folder")
        << QStringList{"<relative>", "6"} << true << 6 << true << "OLD" << true << none;
}

// Checks the status texts shown during show, then the live form, then the record written at close.
void TestMainWindow::commandLine()
{
    QFETCH(QStringList, parameters);
    QFETCH(bool, takesFolder);
    QFETCH(int, hours);
    QFETCH(bool, recentFiles);
    QFETCH(QString, prefix);
    QFETCH(bool, armed);
    QFETCH(QString, note);

    Store({m_stored.path()});
    // Turns each marker into a real path. The relative form is computed against the current
    // directory, where the program must resolve it again.
    for (QString& parameter : parameters) {
        parameter.replace(QStringLiteral("<given>"), m_given.path());
        parameter.replace(QStringLiteral("<missing>"), m_given.filePath(QStringLiteral("none")));
        parameter.replace(QStringLiteral("<relative>"),
                          QDir::current().relativeFilePath(m_given.path()));
    }

    TMainForm form(parameters);
    // The spy is attached after construction but before show, so statuses emitted while showing
    // are caught.
    QSignalSpy statuses(&form, &TMainForm::StatusShown);
    form.show();
    QStringList shown;
    for (const QList<QVariant>& status : statuses)
        shown << status.first().toString();
    // An empty note means no status may appear at all. Otherwise the note must equal one status or
    // occur in all of them joined.
    if (note.isEmpty())
        QVERIFY2(shown.isEmpty(), qPrintable(shown.join(u'\n')));
    else
        QVERIFY2(shown.contains(note) || shown.join(u'\n').contains(note),
                 qPrintable(shown.join(u'\n')));
    // When the folder is refused, the live record keeps the stored 7 hours.
    QCOMPARE(form.Config->Hours, takesFolder ? hours : 7);
    QCOMPARE(form.AutoRunTimer->isActive(), armed);
    if (armed) // the stored settings' interval, which is the default here
        QCOMPARE(form.AutoRunTimer->interval(), 2000);
    QCOMPARE(form.UnattendedRun(), armed);
    QCOMPARE(form.PrefixZipEdit->text(), prefix);
    QCOMPARE(form.LocalDirEdit->text(), takesFolder ? m_given.path() : m_stored.path());
    // The armed timer is stopped so it cannot start a run before the close.
    form.AutoRunTimer->stop();
    form.close();
    // Closing releases the live record; the form's Config pointer must be null afterwards.
    QVERIFY(!form.Config);

    // What the run took from the command line is what the next start reads.
    TConfig written;
    QCOMPARE(written.LocalDir, takesFolder ? m_given.path() : m_stored.path());
    QCOMPARE(written.Hours, hours);
    QCOMPARE(written.RecentFiles, recentFiles);
    QCOMPARE(written.PrefixZipFile, prefix);
}

// One typed character empties the prefix in field and record at once. Four edits within the
// debounce cause one scan, and none follows in the next 1200 ms.
void TestMainWindow::typingFolderEmptiesPrefixAndScansOnce()
{
    Store({m_stored.path()});
    TMainForm form;
    form.show();
    Rescan(form);
    QCOMPARE(form.PrefixZipEdit->text(), QStringLiteral("OLD"));

    QSignalSpy scans(form.TimerShowFiles, &QTimer::timeout);
    form.LocalDirEdit->setFocus();
    // Moves the cursor to the end without selecting, so the keys append to the path.
    form.LocalDirEdit->end(false);
    QTest::keyClick(form.LocalDirEdit, Qt::Key_X);
    QCOMPARE(form.PrefixZipEdit->text(), QString());
    QCOMPARE(form.Config->PrefixZipFile, QString());
    QTest::keyClicks(form.LocalDirEdit, QStringLiteral("yz"));
    QTest::keyClick(form.LocalDirEdit, Qt::Key_Backspace);
    // The record follows every key: "xyz" then Backspace leaves the stored path plus "xy".
    QCOMPARE(form.Config->LocalDir, m_stored.path() + QStringLiteral("xy"));
    QTRY_COMPARE_WITH_TIMEOUT(scans.size(), 1, 5000);
    QTest::qWait(1200);
    QCOMPARE(scans.size(), 1);
    QVERIFY(!form.TimerShowFiles->isActive());
    // The typed folder does not exist, so the count is 0.
    QCOMPARE(form.CountEdit->text(), QStringLiteral("0"));
    form.close();
}

// Expected: the extension is compared without case, and only the last suffix counts (x.tar.fit is
// in, d.fits and e.fit.bak are out). Hidden files and all folders are skipped, even sub.fit.
void TestMainWindow::scanListsMatchingFiles()
{
    TestSupport::ImageFolder images;
    for (const char* name :
         {"a.fit", "B.FIT", "c.Fit", "d.fits", "e.fit.bak", ".hidden.fit", "x.tar.fit", "README"})
        images.addFile(QString::fromLatin1(name));
    images.addFolder(QStringLiteral("sub.fit"));
    images.addFolder(QStringLiteral(".git"));

    // Recent files off and an empty prefix, so age and prefix derivation do not shape the list.
    Store({images.path(), 12, false, QString(), QStringLiteral("FIT")});
    TMainForm form;
    form.show();
    Rescan(form);
    QCOMPARE(ListedFiles(form), (QStringList{"B.FIT", "a.fit", "c.Fit", "x.tar.fit"}));
    QCOMPARE(form.CountEdit->text(), QStringLiteral("4"));

    // An emptied type lists the files without an extension.
    form.CBFileExt->setCurrentText(QString());
    Rescan(form);
    QCOMPARE(ListedFiles(form), QStringList{"README"});
    form.close();
}

// With a 12-hour window, a file 11 h 59 min old is listed, one 12 h 1 min old is not, and one
// written now is. Turning recent files off disables the hours controls and lists all three.
void TestMainWindow::scanRecentOnly()
{
    TestSupport::ImageFolder images;
    const QDateTime now = QDateTime::currentDateTime();
    images.addFile(QStringLiteral("fresh.fit"), "x", now.addSecs(-(11 * 3600 + 59 * 60)));
    images.addFile(QStringLiteral("stale.fit"), "x", now.addSecs(-(12 * 3600 + 60)));
    images.addFile(QStringLiteral("new.fit"), "x", now);

    Store({images.path(), 12, true, QStringLiteral("P")});
    TMainForm form;
    form.show();
    Rescan(form);
    QCOMPARE(ListedFiles(form), (QStringList{"fresh.fit", "new.fit"}));
    QVERIFY(form.HoursEdit->isEnabled());

    form.CBRecentFiles->setChecked(false);
    QVERIFY(!form.HoursEdit->isEnabled());
    QVERIFY(!form.LabHours->isEnabled());
    Rescan(form);
    QCOMPARE(ListedFiles(form), (QStringList{"fresh.fit", "new.fit", "stale.fit"}));
    form.close();
}

// A folder that does not exist gives an empty list and a count of 0, without the error text
// scanUnreadableFolder expects.
void TestMainWindow::scanMissingFolder()
{
    Store({m_stored.path()});
    TMainForm form;
    form.show();
    form.LocalDirEdit->setText(m_stored.filePath(QStringLiteral("gone")));
    Rescan(form);
    QCOMPARE(form.ListBox->count(), 0);
    QCOMPARE(form.CountEdit->text(), QStringLiteral("0"));
    form.close();
}

void TestMainWindow::scanDerivesPrefixOnce()
{
    TestSupport::ImageFolder images;
    images.addFile(QStringLiteral("0001.fit"));
    // The prefix is stored empty, so the scan is free to derive one.
    Store({images.path(), 12, false, QString()});
    TMainForm form;
    form.show();
    Rescan(form);
    QCOMPARE(form.PrefixZipEdit->text(), QString());

    // With an empty prefix the next scan tries again with its first listed file.
    QFile::remove(images.filePath(QStringLiteral("0001.fit")));
    images.addFile(QStringLiteral("M42_0001.fit"));
    Rescan(form);
    QCOMPARE(form.PrefixZipEdit->text(), QStringLiteral("M42"));
    QCOMPARE(form.Config->PrefixZipFile, QStringLiteral("M42"));

    // A prefix once set is never replaced by a scan.
    images.addFile(QStringLiteral("NGC7000_L_001.fit"));
    Rescan(form);
    QCOMPARE(form.PrefixZipEdit->text(), QStringLiteral("M42"));
    form.close();
}

// Each row gives raw name bytes, the order the list must show, and the prefix taken from the first
// listed name.
void TestMainWindow::scanOrderAndPrefix_data()
{
    QTest::addColumn<QList<QByteArray>>("files"); // the names' bytes
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("prefix");

    // In directory order the first name, and with it the prefix, would be the file system's
    // choice; "frame 10" first would also give the prefix "frame 1".
    QTest::newRow("numbers by value")
        << QList<QByteArray>{"frame 10.fit", "frame 2.fit", "frame 9b.fit"}
        << QStringList{"frame 2.fit", "frame 9b.fit", "frame 10.fit"} << "frame 2";
    // Case is ignored when ordering, so m42_0003 falls between M42_0002 and Orion.
    QTest::newRow("case does not split the order")
        << QList<QByteArray>{"m42_0003.fit", "M42_0001.fit", "Orion_0001.fit", "M42_0002.FIT"}
        << QStringList{"M42_0001.fit", "M42_0002.FIT", "m42_0003.fit", "Orion_0001.fit"} << "M42";
    // Name bytes that are not valid UTF-8 appear as DecodeFileName renders them, and the prefix
    // keeps that rendering.
    QTest::newRow("bytes that are not UTF-8")
        << QList<QByteArray>{"bad\xff_0001.fit"} << QStringList{DecodeFileName("bad\xff_0001.fit")}
        << "bad%FF";
}

void TestMainWindow::scanOrderAndPrefix()
{
    QFETCH(QList<QByteArray>, files);
    QFETCH(QStringList, listed);
    QFETCH(QString, prefix);

    TestSupport::ImageFolder images;
    // Files are made with open() on encoded bytes, so names a QString cannot hold losslessly reach
    // the disk exactly as given.
    for (const QByteArray& name : files) {
        const QByteArray path = EncodeFileName(images.path()) + '/' + name;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    Store({images.path(), 12, false, QString()});
    TMainForm form;
    form.show();
    Rescan(form);
    // Read unsorted, because the order itself is under test.
    QStringList shown;
    for (int i = 0; i < form.ListBox->count(); ++i)
        shown << form.ListBox->item(i)->text();
    QCOMPARE(shown, listed);
    QCOMPARE(form.PrefixZipEdit->text(), prefix);
    form.close();
}

void TestMainWindow::scanUnreadableFolder_data()
{
    // reason is the system's error text, which must appear in the status line.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a file, not a folder") << "file"
                                          << "Not a directory";
    QTest::newRow("a loop of links") << "loop"
                                     << "Too many levels of symbolic links";
}

void TestMainWindow::scanUnreadableFolder()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    // Unlike a folder that is not there, one that cannot be read is reported.
    TestSupport::ImageFolder images;
    const QString folder = images.filePath(QStringLiteral("night"));
    // "night" is either a plain file or a symbolic link to itself; both make listing fail with the
    // row's reason.
    if (kind == QLatin1String("file"))
        images.addFile(QStringLiteral("night"));
    else
        QVERIFY(QFile::link(folder, folder));
    Store({images.path(), 12, false});
    TMainForm form;
    form.show();
    form.LocalDirEdit->setText(folder);
    Rescan(form);
    QCOMPARE(form.ListBox->count(), 0);
    QCOMPARE(form.CountEdit->text(), QStringLiteral("0"));
    // The exact status format: folder in quotes, then the reason.
    QCOMPARE(form.SBarPanel->text(),
             QStringLiteral("Cannot list the source folder \"%1\": %2").arg(folder, reason));
    form.close();
}

// While Busy is set, a scan that fires changes neither list nor count, though b.fit now exists.
// Busy is cleared again before the close.
void TestMainWindow::scanWhileBusyChangesNothing()
{
    TestSupport::ImageFolder images;
    images.addFile(QStringLiteral("a.fit"));
    Store({images.path(), 12, false, QStringLiteral("P")});
    TMainForm form;
    form.show();
    Rescan(form);
    QCOMPARE(form.ListBox->count(), 1);

    images.addFile(QStringLiteral("b.fit"));
    form.Busy = true;
    Rescan(form);
    QCOMPARE(form.ListBox->count(), 1);
    QCOMPARE(form.CountEdit->text(), QStringLiteral("1"));
    form.Busy = false;
    form.close();
}

// Setting "m42.ZIP 2" leaves "m42 2" in the field and the record: the ".ZIP" part is removed.
void TestMainWindow::prefixIsCleaned()
{
    Store({m_stored.path()});
    TMainForm form;
    form.show();
    form.PrefixZipEdit->setText(QStringLiteral("m42.ZIP 2"));
    QCOMPARE(form.PrefixZipEdit->text(), QStringLiteral("m42 2"));
    QCOMPARE(form.Config->PrefixZipFile, QStringLiteral("m42 2"));
    form.close();
}

// stored is written before start, typed is set after the show, and kept is what field, record and
// next start must hold.
void TestMainWindow::prefixControlCharacterRefused_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("typed"); // set into the field after the show, or empty
    QTest::addColumn<QString>("kept");  // what field and record hold afterwards
    QTest::addColumn<QString>("note");
    // Position 3 is the tab in "M4\t2", counting from 1.
    QTest::newRow("tab pasted") << "OLD"
                                << "M4\t2"
                                << "OLD"
                                << "The archive prefix contains a control character (U+0009 at "
                                   "position 3) and was not taken; the prefix stays \"OLD\".";
    QTest::newRow("line break pasted") << "OLD"
                                       << "M42\n"
                                       << "OLD"
                                       << "(U+000A at position 4)";
    // A C1 control such as U+0085 is refused as well as ASCII controls.
    QTest::newRow("C1 control") << "OLD"
                                << "M\u0085"
                                << "OLD"
                                << "(U+0085 at position 2)";
    // A stored prefix with a control character is dropped to empty at start, and the status names
    // the character.
    QTest::newRow("stored by an older version") << "M42\x01"
                                                << ""
                                                << ""
                                                << "(U+0001 at position 4)";
}

// A control character in the prefix is refused when it is set, never stored; a spoilt stored
// prefix is dropped at the next start instead of spoiling every run.
void TestMainWindow::prefixControlCharacterRefused()
{
    QFETCH(QString, stored);
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    QFETCH(QString, note);
    Store({m_stored.path(), 7, true, stored});
    TMainForm form;
    QSignalSpy statuses(&form, &TMainForm::StatusShown);
    form.show();
    if (!typed.isEmpty())
        form.PrefixZipEdit->setText(typed);
    QCOMPARE(form.PrefixZipEdit->text(), kept);
    QCOMPARE(form.Config->PrefixZipFile, kept);
    // At least one status must have been shown, and the last one carries the note.
    QVERIFY(!statuses.isEmpty());
    const QString last = statuses.last().first().toString();
    QVERIFY2(last.contains(note), qPrintable(last));
    form.close();
    // A fresh TConfig after the close reads the kept value, so the refused text never reached the
    // file.
    QCOMPARE(TConfig().PrefixZipFile, kept);
}

void TestMainWindow::unreadableSettingsArePlain_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("where"); // what the texts must name besides the file
    const QByteArray head = "Windows Registry Editor Version 5.00\n\n"
                            "[HKEY_CURRENT_USER\\Software\\Nebulift]\n";
    QTest::newRow("value of the wrong type") << head + "\"FtpServer\"=\"x\"\n\"Hours\"=\"12\"\n"
                                             << "line 5";
    QTest::newRow("line that does not parse") << head + "\"Hours\"=dword:zz\n"
                                              << "line 4";
    QTest::newRow("not a settings file") << QByteArray("[Settings]\nHours=12\n") << "line 1";
}

// A settings file that cannot be read: the box and the status bar name the file and line and
// say that nothing is saved; what cannot work is switched off; the file is left as it is.
void TestMainWindow::unreadableSettingsArePlain()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, where);
    // The default settings file is overwritten directly with the row's bytes.
    const QString hive = TRegistry::DefaultHivePath();
    {
        QFile f(hive);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    // The box is answered with Ok and recorded, so show can go on.
    Feedback::SetMessageAnswer(QMessageBox::Ok);
    {
        TMainForm form;
        form.show();
        const QList<Feedback::ShownMessage> boxes = Feedback::ShownMessages();
        // The canned answer is cleared at once, so later boxes are not answered silently.
        Feedback::SetMessageAnswer(std::nullopt);
        // Exactly one box, with the same text as the status bar.
        QCOMPARE(boxes.size(), 1);
        const QString status = form.SBarPanel->text();
        QCOMPARE(boxes.first().text, status);
        QVERIFY2(status.startsWith(QStringLiteral("Settings not loaded: ")), qPrintable(status));
        QVERIFY2(status.contains(hive) && status.contains(where), qPrintable(status));
        QVERIFY2(status.contains(QStringLiteral("Nothing will be saved")), qPrintable(status));
        // No record exists, so nothing can be saved; every control that needs one is disabled and
        // only Exit stays usable.
        QVERIFY(!form.Config);
        QVERIFY(!form.StartButton->isEnabled());
        QVERIFY(!form.FTPSetupButton->isEnabled());
        QVERIFY(!form.FTPsettings1->isEnabled());
        QVERIFY(!form.GROptions->isEnabled());
        QVERIFY(!form.LocalDirEdit->isEnabled());
        QVERIFY(form.ExitButton->isEnabled());
        form.ExitButton->click();
        QTRY_VERIFY(!form.isVisible());
    }
    // The file must be byte-for-byte unchanged; it is then removed, so later cases do not read it.
    QFile f(hive);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), content);
    f.close();
    QVERIFY(QFile::remove(hive));
}

// Typed keys pass the edit filters, while text set by the program does not.
void TestMainWindow::typedKeysFollowTheEditRules()
{
    Store({m_stored.path(), 12, true, QString()});
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    form.PrefixZipEdit->setFocus();
    // An unshifted m arrives as "M", so the prefix field takes typed letters as capitals.
    QTest::keyClick(form.PrefixZipEdit, Qt::Key_M, Qt::NoModifier);
    QCOMPARE(form.PrefixZipEdit->text(), QStringLiteral("M"));
    QCOMPARE(form.Config->PrefixZipFile, QStringLiteral("M"));

    int beeps = 0;
    Feedback::SetBeepObserver([&beeps] { ++beeps; });
    form.HoursEdit->setFocus();
    form.HoursEdit->selectAll();
    // The x is dropped from the hours field without a beep, leaving "24".
    QTest::keyClicks(form.HoursEdit, QStringLiteral("2x4"));
    Feedback::SetBeepObserver({});
    QCOMPARE(form.HoursEdit->text(), QStringLiteral("24"));
    QCOMPARE(form.Config->Hours, 24);
    QCOMPARE(beeps, 0);

    // Text the program sets is never filtered.
    form.PrefixZipEdit->setText(QStringLiteral("m31"));
    QCOMPARE(form.Config->PrefixZipFile, QStringLiteral("m31"));
    form.close();
}

// Exit writes the checkboxes, the file type and the window position. The position is read back by
// object name through a bare widget named MainForm.
void TestMainWindow::closeWritesPositionAndSettings()
{
    Store({m_stored.path()});
    {
        TMainForm form;
        form.show();
        form.move(230, 140);
        form.CBDeleteZip->setChecked(false);
        // Compression starts off in the stored settings, so turning it on is a real change.
        QVERIFY(!form.CBFitsCompression->isChecked());
        form.CBFitsCompression->setChecked(true);
        form.CBFileExt->setCurrentText(QStringLiteral("CR2"));
        form.ExitButton->click();
        QTRY_VERIFY(!form.isVisible());
        QVERIFY(!form.Config);
    }
    TConfig written;
    QCOMPARE(written.DeleteZip, false);
    QCOMPARE(written.FitsCompression, true);
    QCOMPARE(written.FileExt, QStringLiteral("CR2"));
    QWidget probe;
    probe.setObjectName(QStringLiteral("MainForm"));
    written.LoadFormPos(&probe);
    QCOMPARE(probe.pos(), QPoint(230, 140));
}

// Esc is no way out of the main window (the keys typed on a real display are checked in
// tst_keyboard).
void TestMainWindow::escapeLeavesTheWindowOpen()
{
    // After Esc and 200 ms the window is still shown and its record still exists.
    Store({m_stored.path()});
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.activateWindow();
    QTest::keyClick(&form, Qt::Key_Escape);
    QTest::qWait(200);
    QVERIFY(form.isVisible());
    QVERIFY(form.Config);
    form.close();
}

// Typed server and password reach the record at once and stay there although Cancel is clicked.
// The password echoes as one asterisk per character.
void TestMainWindow::ftpDialogWritesAsTyped()
{
    Store({m_stored.path()});
    TMainForm form;
    form.show();
    TFtpSetupForm* dialog = form.FtpSetupForm;
    QVERIFY(dialog);
    dialog->show();
    QTest::keyClicks(dialog->ServerEdit, QStringLiteral("ftp.example.org"));
    QTest::keyClicks(dialog->PasswordEdit, QStringLiteral("s3cret"));
    QCOMPARE(dialog->PasswordEdit->displayText(), QStringLiteral("******"));
    dialog->CancelButton->click();
    QCOMPARE(form.Config->FtpServer, QStringLiteral("ftp.example.org"));
    QCOMPARE(form.Config->Password, QStringLiteral("s3cret"));

    // Clearing the field empties the record's server too.
    dialog->ServerEdit->clear();
    QCOMPARE(form.Config->FtpServer, QString());
    form.close();
    // Closing the main form also releases its FTP dialog pointer.
    QVERIFY(!form.FtpSetupForm);
}

// Started without the key its password was sealed with: the window says so at once, the
// FTP dialog does not pretend that no password is stored, and the job stops before packing
// until a password is entered again.
void TestMainWindow::undecryptablePasswordStopsTheJob()
{
    TestSupport::ImageFolder images;
    images.addFile(QStringLiteral("M42_0001.fit"));
    {
        // Save seals the password with the user key written under XDG_DATA_HOME.
        TConfig config;
        config.LocalDir = images.path();
        config.RecentFiles = false;
        config.FtpServer = QStringLiteral("127.0.0.1:9");
        config.DeleteZip = false;
        config.Password = QStringLiteral("secret");
        config.Save();
    }
    const QString keyPath =
        QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/nebulift/user.key");
    const QString aside = keyPath + QStringLiteral(".aside");
    // Moving the key aside makes the stored password unreadable at the next start.
    QVERIFY(QFile::rename(keyPath, aside));

    TMainForm form;
    form.show();
    const QString problem = form.Config->PasswordProblem();
    QVERIFY2(problem.contains(QStringLiteral("is missing")), qPrintable(problem));
    QCOMPARE(form.SBarPanel->text(), problem);
    // The placeholder text shows that a password is stored, though it cannot be read.
    QVERIFY(!form.FtpSetupForm->PasswordEdit->placeholderText().isEmpty());
    Rescan(form);
    QCOMPARE(form.ListBox->count(), 1);
    // Start leaves the problem in the status bar and packs nothing: the folder holds no .zip
    // afterwards.
    form.StartButton->click();
    QCOMPARE(form.SBarPanel->text(), problem);
    QCOMPARE(QDir(images.path()).entryList({QStringLiteral("*.zip")}, QDir::Files), QStringList());
    form.close();
    QVERIFY(!QFile::exists(keyPath)); // nothing was sealed over the stored password
    // With the key back, the original password reads again.
    QVERIFY(QFile::rename(aside, keyPath));
    QCOMPARE(TConfig().Password, QStringLiteral("secret"));
}

void TestMainWindow::folderBrowser_data()
{
    QTest::addColumn<bool>("ok");
    QTest::newRow("OK takes the chosen folder") << true;
    QTest::newRow("Cancel changes nothing") << false;
}

// WhenModal registers the answer before LocalDirButtonClick opens the browser. Row 0 there leads
// to M31, the tree's only subfolder.
void TestMainWindow::folderBrowser()
{
    QFETCH(bool, ok);
    TestSupport::ImageFolder tree;
    tree.addFolder(QStringLiteral("M31"));
    Store({tree.path()});
    TMainForm form;
    form.show();
    Rescan(form);
    QSignalSpy scans(form.TimerShowFiles, &QTimer::timeout);

    WhenModal<TSelDirectoryForm>([ok](TSelDirectoryForm* browser) {
        browser->DirList->setCurrentRow(0);
        if (ok)
            browser->OkButton->click();
        else
            browser->CancelButton->click();
    });
    form.LocalDirButtonClick();

    const QString chosen = ok ? tree.filePath(QStringLiteral("M31")) : tree.path();
    QCOMPARE(form.LocalDirEdit->text(), chosen);
    QCOMPARE(form.Config->LocalDir, chosen);
    // Taking a new folder empties the prefix, while Cancel keeps OLD.
    QCOMPARE(form.PrefixZipEdit->text(), ok ? QString() : QStringLiteral("OLD"));
    QCOMPARE(form.TimerShowFiles->isActive(), ok);
    if (ok) {
        // After OK the cursor sits one character before the end, with no selection.
        QCOMPARE(form.LocalDirEdit->cursorPosition(), chosen.size() - 1);
        QVERIFY(!form.LocalDirEdit->hasSelectedText());
    } else {
        // After Cancel no scan may fire within 700 ms.
        QTest::qWait(700);
        QCOMPARE(scans.size(), 0);
    }
    form.close();
}

void TestMainWindow::folderReachedFromTheKeyboard()
{
    Store({m_stored.path()});
    TMainForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.activateWindow();
    // The label names the field, and the browser's title uses the same wording.
    QCOMPARE(form.Label3->text(), QStringLiteral("Source folder"));

    // Tab goes round through the folder field and its button like through every other control.
    form.ExitButton->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.LocalDirEdit);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.LocalDirButton);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.ListBox);

    // Space on the button opens the browser, titled for what it picks.
    QString title;
    // The browser's title is captured and it is cancelled; QTRY_COMPARE waits until the capture
    // has happened.
    WhenModal<TSelDirectoryForm>([&title](TSelDirectoryForm* browser) {
        title = browser->windowTitle();
        browser->CancelButton->click();
    });
    form.LocalDirButton->setFocus();
    QTest::keyClick(form.LocalDirButton, Qt::Key_Space);
    QTRY_COMPARE(title, QStringLiteral("Select source directory"));
    form.close();
}

NEBULIFT_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
