// The main window at the keyboard, on a real X server with a window manager, the keys sent
// by xdotool as a user types them: Esc leaves the window open while dialogs keep it, the
// menus and their items open by their letters, F1 asks for the manual, Enter starts the
// upload only when the list shows the folder's files, and a folder typed half-way is not what
// the next start finds.

#include "tests/support/ImageFolder.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/TestMain.h"
#include "tests/support/XServer.h"

#include "app/Main.h"
#include "controls/Feedback.h"
#include "settings/Config.h"
#include "upload/FtpSetup.h"

#include <QDir>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTimer>

namespace {

TestSupport::XServer* g_x = nullptr;

// Settings for a window over `folder`, with no FTP server: a start then stops at once with
// the refusal, which is how the tests see that Start was pressed.
void StoreFolder(const QString& folder, const QString& prefix = QStringLiteral("M42"))
{
    TConfig config;
    config.LocalDir = folder;
    config.RecentFiles = false;
    config.FileExt = QStringLiteral("FIT");
    config.PrefixZipFile = prefix;
    config.FtpServer.clear();
    config.Save();
}

// Runs xdotool on the test's display; an empty text when it worked.
QString XDoTool(const QStringList& arguments)
{
    QString error;
    g_x->tool(QStringLiteral("xdotool"), arguments, &error);
    return error;
}

// Makes `window` the active window through the window manager and waits until Qt has it so.
bool Activate(QWidget* window)
{
    if (!XDoTool({QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                  QString::number(window->winId())})
             .isEmpty())
        return false;
    return QTest::qWaitFor([window] { return window->isActiveWindow(); }, 10000);
}

// Presses the keys (xdotool names, "alt+s") one after the other in the active window.
QString Press(const QStringList& keys)
{
    return XDoTool(
        QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50")} + keys);
}

// The shown main window over the settings stored, active, its first scan done.
struct ShownMain
{
    TMainForm form;
    QSignalSpy scans{form.TimerShowFiles, &QTimer::timeout};

    bool ready()
    {
        form.show();
        return QTest::qWaitForWindowExposed(&form) && Activate(&form) &&
               QTest::qWaitFor([this] { return scans.size() >= 1; }, 5000);
    }

    // Gives `widget` the focus and waits until it has it.
    bool focus(QWidget* widget)
    {
        widget->setFocus(Qt::OtherFocusReason);
        return QTest::qWaitFor([widget] { return widget->hasFocus(); }, 5000);
    }
};

// Waits long enough for a close queued by a key to have come through.
void LetQueuedEventsRun()
{
    QTest::qWait(300);
    QCoreApplication::processEvents();
}

} // namespace

class TestKeyboard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(g_x->isRunning(), qPrintable(g_x->errorString()));
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        m_images.addFile(QStringLiteral("M42_0001.fit"));
        m_images.addFile(QStringLiteral("M42_0002.fit"));
    }

    void init() { StoreFolder(m_images.path()); }

    // Esc in a field or on a button closes nothing and stores nothing; a dialog still closes
    // with it.
    void escapeLeavesTheWindowOpen()
    {
        ShownMain main;
        QVERIFY(main.ready());
        for (QWidget* focused : std::initializer_list<QWidget*>{
                 main.form.LocalDirEdit, main.form.ListBox, main.form.StartButton}) {
            QVERIFY(main.focus(focused));
            QVERIFY2(Press({QStringLiteral("Escape")}).isEmpty(), "xdotool");
            LetQueuedEventsRun();
            QVERIFY2(main.form.isVisible(), qPrintable(focused->objectName()));
            QVERIFY(main.form.Config);
        }

        main.form.FtpSetupForm->show();
        QVERIFY(Activate(main.form.FtpSetupForm));
        QVERIFY(Press({QStringLiteral("Escape")}).isEmpty());
        QTRY_VERIFY(!main.form.FtpSetupForm->isVisible());
        LetQueuedEventsRun();
        QVERIFY(main.form.isVisible());
        main.form.close();
    }

    // Every menu and item has a letter of its own among its neighbours.
    void everyMenuHasItsOwnLetter()
    {
        TMainForm form;
        const auto letterOf = [](const QString& text) -> QChar {
            const qsizetype at = text.indexOf(u'&');
            if (at < 0 || at + 1 >= text.size() || text.indexOf(u'&', at + 1) >= 0)
                return {};
            return text.at(at + 1).toLower();
        };
        const auto checkLevel = [&](const QList<QAction*>& actions) {
            QSet<QChar> letters;
            for (QAction* action : actions) {
                if (action->isSeparator())
                    continue;
                const QChar letter = letterOf(action->text());
                QVERIFY2(letter.isLetterOrNumber(), qPrintable(action->text()));
                QVERIFY2(!letters.contains(letter), qPrintable(action->text()));
                letters << letter;
            }
        };
        const QList<QAction*> menus = form.MainMenu1->actions();
        QCOMPARE(menus.size(), 3);
        checkLevel(menus);
        for (QAction* menu : menus) {
            QVERIFY(menu->menu());
            checkLevel(menu->menu()->actions());
        }
    }

    // Alt and a menu's letter open it (never typing the letter into the focused field), its
    // item's letter runs the item, and Esc then closes the dialog it opened.
    void menusOpenByTheirLetters()
    {
        ShownMain main;
        QVERIFY(main.ready());
        QVERIFY(main.focus(main.form.PrefixZipEdit));
        const QString prefix = main.form.PrefixZipEdit->text();
        const std::pair<const char*, QMenu*> menus[] = {
            {"alt+f", main.form.File1}, {"alt+s", main.form.Settings1}, {"alt+h", main.form.Help1}};
        for (const auto& [keys, menu] : menus) {
            QVERIFY(Press({QString::fromLatin1(keys)}).isEmpty());
            QTRY_VERIFY2(menu->isVisible(), keys);
            QVERIFY(Press({QStringLiteral("Escape"), QStringLiteral("Escape")}).isEmpty());
            QTRY_VERIFY2(!menu->isVisible(), keys);
            QVERIFY(Activate(&main.form));
        }
        QCOMPARE(main.form.PrefixZipEdit->text(), prefix);

        // The dialog runs modally: it is answered from inside its own loop.
        bool opened = false;
        QString escaped;
        WhenModal<TFtpSetupForm>([&](TFtpSetupForm* dialog) {
            opened = Activate(dialog);
            escaped = Press({QStringLiteral("Escape")});
        });
        QVERIFY(Press({QStringLiteral("alt+s"), QStringLiteral("f")}).isEmpty());
        QTRY_VERIFY(opened);
        QVERIFY2(escaped.isEmpty(), qPrintable(escaped));
        QTRY_VERIFY(!main.form.FtpSetupForm->isVisible());
        LetQueuedEventsRun();
        QVERIFY(main.form.isVisible());
        main.form.close();
    }

    // F1 asks for the manual wherever the focus is: here it says where the manual is missing
    // from, as the Help menu's item does.
    void f1OpensTheManual()
    {
        ShownMain main;
        QVERIFY(main.ready());
        QVERIFY(main.focus(main.form.LocalDirEdit));
        Feedback::SetMessageAnswer(QMessageBox::Ok);
        QVERIFY(Press({QStringLiteral("F1")}).isEmpty());
        QTRY_COMPARE(Feedback::ShownMessages().size(), 1);
        const QString text = Feedback::ShownMessages().first().text;
        Feedback::SetMessageAnswer(std::nullopt);
        QVERIFY2(text.contains(QStringLiteral("Manual.pdf")), qPrintable(text));
        main.form.close();
    }

    // Enter presses Start from a field, the list or the hour count; a focused button presses
    // itself instead.
    void enterStarts_data()
    {
        QTest::addColumn<QString>("focus");
        for (const char* name :
             {"LocalDirEdit", "ListBox", "PrefixZipEdit", "HoursEdit", "CBFileExt", "StartButton"})
            QTest::newRow(name) << name;
    }

    void enterStarts()
    {
        QFETCH(QString, focus);
        {
            TConfig config;
            config.RecentFiles = true; // the hour count takes the focus only when enabled
            config.Hours = 999;
            config.Save();
        }
        ShownMain main;
        QVERIFY(main.ready());
        QCOMPARE(main.form.ListBox->count(), 2);
        auto* widget = main.form.findChild<QWidget*>(focus);
        QVERIFY(widget);
        QVERIFY(main.focus(widget));
        QSignalSpy shown(&main.form, &TMainForm::StatusShown);
        QVERIFY(Press({QStringLiteral("Return")}).isEmpty());
        const QString refusal = TUploadJob::Refusal(*main.form.Config);
        QVERIFY(!refusal.isEmpty());
        QTRY_VERIFY(!shown.isEmpty());
        QCOMPARE(shown.first().first().toString(), refusal);
        QCOMPARE(main.scans.size(), 1);
        main.form.close();
    }

    // Enter just after a change of folder shows the new folder's list and starts nothing; an
    // empty list starts nothing; the button that has the focus presses itself.
    void enterStartsOnlyWhatIsShown()
    {
        ShownMain main;
        QVERIFY(main.ready());
        QSignalSpy shown(&main.form, &TMainForm::StatusShown);

        TestSupport::ImageFolder other;
        other.addFile(QStringLiteral("M31_0001.fit"));
        QVERIFY(main.focus(main.form.LocalDirEdit));
        main.form.LocalDirEdit->setText(other.path());
        QVERIFY(main.form.TimerShowFiles->isActive());
        QVERIFY(Press({QStringLiteral("Return")}).isEmpty());
        QTRY_COMPARE(main.form.ListBox->count(), 1);
        QCOMPARE(main.form.ListBox->item(0)->text(), QStringLiteral("M31_0001.fit"));
        LetQueuedEventsRun();
        QVERIFY2(shown.isEmpty(), qPrintable(shown.value(0).value(0).toString()));
        QVERIFY(Press({QStringLiteral("KP_Enter")}).isEmpty());
        QTRY_COMPARE(shown.size(), 1);
        shown.clear();

        TestSupport::ImageFolder empty;
        main.form.LocalDirEdit->setText(empty.path());
        QTRY_COMPARE(main.scans.size(), 2); // Enter ran the scan before without the timer
        QCOMPARE(main.form.ListBox->count(), 0);
        QVERIFY(Press({QStringLiteral("Return")}).isEmpty());
        LetQueuedEventsRun();
        QVERIFY2(shown.isEmpty(), qPrintable(shown.value(0).value(0).toString()));

        QVERIFY(main.focus(main.form.ExitButton));
        QVERIFY(Press({QStringLiteral("Return")}).isEmpty());
        QTRY_VERIFY(!main.form.isVisible());
        QVERIFY(shown.isEmpty());
    }

    // The window closed (through the window manager) with the folder field as the user left
    // it: a folder that exists is stored, a half-typed one is not, and the folder before it
    // comes back with its prefix.
    void closeKeepsAFolderThatExists_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("kept");
        QTest::newRow("half typed") << "s" << false;
        QTest::newRow("a folder within") << "/Flats" << true;
        QTest::newRow("a folder within, half typed") << "/Fla" << false;
    }

    void closeKeepsAFolderThatExists()
    {
        QFETCH(QString, typed);
        QFETCH(bool, kept);
        QDir(m_images.path()).mkpath(QStringLiteral("Flats"));
        ShownMain main;
        QVERIFY(main.ready());
        QVERIFY(main.focus(main.form.LocalDirEdit));
        QVERIFY(Press({QStringLiteral("End")}).isEmpty());
        QVERIFY(XDoTool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                         typed})
                    .isEmpty());
        const QString folder = m_images.path() + typed;
        QTRY_COMPARE(main.form.LocalDirEdit->text(), folder);
        QVERIFY(Press({QStringLiteral("alt+F4")}).isEmpty());
        QTRY_VERIFY(!main.form.isVisible());

        const TConfig stored;
        QCOMPARE(stored.LocalDir, kept ? folder : m_images.path());
        if (!kept)
            QCOMPARE(stored.PrefixZipFile, QStringLiteral("M42"));
    }

    // Execute and Stop take the same room: the change of caption moves nothing.
    void startButtonKeepsItsWidth()
    {
        ShownMain main;
        QVERIFY(main.ready());
        const QRect start = main.form.StartButton->geometry();
        const QRect exit = main.form.ExitButton->geometry();
        main.form.StartButton->setText(QStringLiteral("Stop"));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(main.form.StartButton->geometry(), start);
        QCOMPARE(main.form.ExitButton->geometry(), exit);
        main.form.StartButton->setText(QStringLiteral("Execute FTP upload"));
        main.form.close();
    }

private:
    TestSupport::ImageFolder m_images;
};

NEBULIFT_TEST_X_MAIN(TestKeyboard, g_x)

#include "tst_keyboard.moc"
