// Window positions on a real X server with a real window manager: the frame that the window
// manager draws is what the user places, what is stored at close and where the window must
// come back at the next open, to the pixel, however often it is opened. And a close through
// the window manager during an upload, which asks before it stops anything.

#include "tests/support/FtpServer.h"
#include "tests/support/ImageFolder.h"
#include "tests/support/TestMain.h"
#include "tests/support/XServer.h"

#include "app/About.h"
#include "app/Main.h"
#include "controls/Feedback.h"
#include "dialogs/FolderName.h"
#include "dialogs/SelDirectory.h"
#include "platform/registry/Registry.h"
#include "settings/Config.h"
#include "tests/support/ModalDriver.h"
#include "upload/FtpSetup.h"
#include "upload/TrustDialog.h"

#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace {

TestSupport::XServer* g_x = nullptr;

// The stored Top and Left of the form named `name`, as the next open reads them.
QPoint StoredPosition(const QString& name)
{
    TConfig config;
    QWidget probe;
    probe.setObjectName(name);
    config.LoadFormPos(&probe);
    return probe.pos();
}

void StorePosition(const QString& name, const QPoint& position)
{
    TConfig config;
    QWidget probe;
    probe.setObjectName(name);
    probe.move(position);
    config.SaveFormPos(&probe);
    config.Save();
}

// One open of a form: its own settings record when it needs one (the main window makes its
// own), shown, and closed the way the user closes it.
class OpenForm
{
public:
    explicit OpenForm(const QString& name) : m_name(name)
    {
        if (name == QStringLiteral("MainForm")) {
            m_form = std::make_unique<TMainForm>();
        } else {
            m_config = std::make_unique<TConfig>();
            if (name == QStringLiteral("SelDirectoryForm"))
                m_form = std::make_unique<TSelDirectoryForm>(nullptr, m_text);
            else
                m_form = std::make_unique<TFolderNameForm>(nullptr, m_text);
        }
        m_form->show();
    }

    QWidget* form() const { return m_form.get(); }

    void close()
    {
        if (auto* dialog = qobject_cast<QDialog*>(m_form.get()))
            dialog->reject();
        else
            m_form->close();
        if (m_config)
            m_config->Save();
        m_form.reset();
        m_config.reset();
    }

private:
    QString m_name;
    QString m_text = QDir::tempPath();
    std::unique_ptr<TConfig> m_config;
    std::unique_ptr<QWidget> m_form;
};

QString Describe(const QRect& r)
{
    return QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

// Where the window manager has put the form's frame, once Qt has heard of it too; (-1, -1)
// while the form is not framed or Qt's idea of its place lags behind. One look, no waiting.
QPoint FramedAt(QWidget* form)
{
    if (!form->isVisible())
        return {-1, -1};
    const QPoint frame = g_x->framePosition(form->winId());
    return frame.x() >= 0 && form->pos() == frame ? frame : QPoint(-1, -1);
}

// Waits, by the clock, until the window manager has framed the form and Qt has heard where;
// returns the frame's corner as X reports it.
QPoint SettledFrame(QWidget* form)
{
    QPoint frame(-1, -1);
    static_cast<void>(QTest::qWaitFor(
        [&] {
            frame = FramedAt(form);
            return frame.x() >= 0;
        },
        15000));
    return frame;
}

// Moves a window's frame through the window manager, as a user drags it, and waits until it
// is there.
bool MoveFrame(QWidget* form, const QPoint& to)
{
    QString error;
    g_x->tool(QStringLiteral("xdotool"),
              {QStringLiteral("windowmove"), QString::number(form->winId()),
               QString::number(to.x()), QString::number(to.y())},
              &error);
    if (!error.isEmpty())
        qWarning("%s", qPrintable(error));
    return error.isEmpty() && QTest::qWaitFor([&] { return FramedAt(form) == to; }, 15000);
}

// The main window, shown and moved well away from the top left of the screen, so that a
// dialog placed there or centred on the screen is told apart from one centred over it.
std::unique_ptr<TMainForm> MovedMainWindow(const QPoint& to)
{
    auto main = std::make_unique<TMainForm>();
    main->show();
    if (SettledFrame(main.get()).x() < 0 || !MoveFrame(main.get(), to))
        return nullptr;
    return main;
}

// One dialog of the program, opened (not modally, so the test can look at it) over `owner`
// as the program opens it.
std::unique_ptr<QWidget> OpenDialog(const QString& name, TMainForm* owner, QString& text)
{
    std::unique_ptr<QWidget> dialog;
    if (name == QStringLiteral("SelDirectoryForm")) {
        dialog = std::make_unique<TSelDirectoryForm>(owner, text);
    } else if (name == QStringLiteral("FolderNameForm")) {
        dialog = std::make_unique<TFolderNameForm>(owner, text);
    } else if (name == QStringLiteral("AboutForm")) {
        dialog = std::make_unique<TAboutForm>(owner);
    } else if (name == QStringLiteral("TrustForm")) {
        FtpPeerIdentity identity;
        identity.server = QStringLiteral("ftp.example.org:21");
        identity.fingerprint = QStringLiteral("SHA256:AAAA");
        dialog = std::make_unique<TTrustForm>(owner, identity);
    }
    dialog->show();
    return dialog;
}

// The window manager's frame and Qt's rounding of a centre leave a few pixels either way.
constexpr int CentreTolerance = 8;

// How far the centre of `form`'s frame lies from the centre of `owner`'s, as X has them on
// the screen; a form not yet framed counts as far off. One look, no waiting. (Qt's own idea of
// a dialog's frame can lag behind when the dialog is shown again after being hidden, so the
// user's view is taken from X.)
int OffCentre(QWidget* form, QWidget* owner)
{
    if (!form->isVisible())
        return INT_MAX;
    const QRect frame = g_x->frameGeometry(form->winId());
    const QRect ownerFrame = g_x->frameGeometry(owner->winId());
    if (!frame.isValid() || !ownerFrame.isValid())
        return INT_MAX;
    return (frame.center() - ownerFrame.center()).manhattanLength();
}

// Waits, by the clock, until `form` stands centred over `owner`; says where it stands if not.
bool SettlesCentred(QWidget* form, QWidget* owner, QString* where)
{
    const bool centred =
        QTest::qWaitFor([&] { return OffCentre(form, owner) <= CentreTolerance; }, 15000);
    *where = QStringLiteral("frame %1 over main window %2 (Qt has %3 over %4)")
                 .arg(Describe(g_x->frameGeometry(form->winId())),
                      Describe(g_x->frameGeometry(owner->winId())), Describe(form->frameGeometry()),
                      Describe(owner->frameGeometry()));
    return centred;
}

} // namespace

class TestWindowPositions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(g_x->isRunning(), qPrintable(g_x->errorString()));
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }

    void positionsRoundTrip_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("main window") << "MainForm";
        QTest::newRow("folder browser") << "SelDirectoryForm";
        QTest::newRow("new-folder dialog") << "FolderNameForm";
    }

    void positionsRoundTrip()
    {
        QFETCH(QString, name);
        const QPoint stored(300, 200);
        StorePosition(name, stored);

        // Opened where it was stored.
        OpenForm first(name);
        QCOMPARE(SettledFrame(first.form()), stored);

        // Moved by the user, through the window manager.
        QString error;
        g_x->tool(QStringLiteral("xdotool"),
                  {QStringLiteral("windowmove"), QString::number(first.form()->winId()),
                   QStringLiteral("437"), QStringLiteral("263")},
                  &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QPoint moved;
        QVERIFY(QTest::qWaitFor(
            [&] {
                moved = FramedAt(first.form());
                return moved != stored && moved.x() >= 0;
            },
            10000));
        first.close();
        QCOMPARE(StoredPosition(name), moved);

        // Every later open comes back to that very place, with no creep.
        for (int round = 0; round < 3; ++round) {
            OpenForm again(name);
            QCOMPARE(SettledFrame(again.form()), moved);
            again.close();
            QCOMPARE(StoredPosition(name), moved);
        }
    }

    // Dialogs open over the window that opened them; a stored position the user can reach
    // is kept, one on no screen counts as none.
    void dialogsOpenOverTheirWindow_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stored"); // "none", "off screen", "on screen"
        for (const char* form : {"SelDirectoryForm", "FolderNameForm"}) {
            for (const char* stored : {"none", "off screen", "on screen"})
                QTest::addRow("%s, stored %s", form, stored) << form << stored;
        }
        for (const char* form : {"AboutForm", "TrustForm"})
            QTest::addRow("%s", form) << form << "none";
    }

    void dialogsOpenOverTheirWindow()
    {
        QFETCH(QString, name);
        QFETCH(QString, stored);
        QFile::remove(TRegistry::DefaultHivePath());
        const QPoint onScreen(150, 120);
        if (stored == QStringLiteral("off screen"))
            StorePosition(name, QPoint(5000, 4000));
        else if (stored == QStringLiteral("on screen"))
            StorePosition(name, onScreen);

        const std::unique_ptr<TMainForm> main = MovedMainWindow(QPoint(520, 360));
        QVERIFY(main);
        QString text = QDir::tempPath();
        std::unique_ptr<QWidget> dialog = OpenDialog(name, main.get(), text);
        if (stored == QStringLiteral("on screen")) {
            QCOMPARE(SettledFrame(dialog.get()), onScreen);
        } else {
            QString where;
            QVERIFY2(SettlesCentred(dialog.get(), main.get(), &where), qPrintable(where));
        }
        if (auto* asDialog = qobject_cast<QDialog*>(dialog.get()))
            asDialog->reject();
        dialog.reset();
        main->close();
    }

    // The program's message boxes stand over the window they speak for, too.
    void messageBoxOpensOverItsWindow()
    {
        QFile::remove(TRegistry::DefaultHivePath());
        const std::unique_ptr<TMainForm> main = MovedMainWindow(QPoint(540, 380));
        QVERIFY(main);
        bool centred = false;
        QString where;
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            centred = SettlesCentred(box, main.get(), &where);
            box->accept();
        });
        Feedback::ShowMessage(main.get(), QStringLiteral("Error creating directory"),
                              QStringLiteral("Error"), QMessageBox::Critical);
        QVERIFY2(centred, qPrintable(where));
        main->close();
    }

    // The settings dialog lives with the main window and follows it: each open centres it
    // over the main window where that is now, not at the screen's corner or the last place.
    void ftpSettingsFollowTheMainWindow()
    {
        QFile::remove(TRegistry::DefaultHivePath());
        const std::unique_ptr<TMainForm> main = MovedMainWindow(QPoint(480, 330));
        QVERIFY(main);
        QVERIFY(main->FtpSetupForm);
        for (const QPoint mainAt : {QPoint(480, 330), QPoint(260, 180)}) {
            QVERIFY(MoveFrame(main.get(), mainAt));
            main->FtpSetupForm->show();
            // The window manager places the frame a moment after show() on a busy machine.
            QString where;
            QVERIFY2(SettlesCentred(main->FtpSetupForm, main.get(), &where), qPrintable(where));
            main->FtpSetupForm->reject();
            QTRY_VERIFY(!main->FtpSetupForm->isVisible());
        }
        main->close();
    }

    // Alt+F4 reaches the window as the window manager's close request, as the close box
    // does. During an upload it asks; Yes stops the upload and closes, No lets it finish.
    void windowManagerCloseDuringAnUpload_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("no") << false;
        QTest::newRow("yes") << true;
    }

    void windowManagerCloseDuringAnUpload()
    {
        QFETCH(bool, stop);
        TestSupport::FtpServer::Options options;
        options.fault = QStringLiteral("slow-read:262144");
        TestSupport::FtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        TestSupport::ImageFolder images;
        images.addFile(QStringLiteral("M42_0001.fit"),
                       TestSupport::ImageFolder::fitsFrame(1 << 20));
        {
            TConfig config;
            config.LocalDir = images.path();
            config.RecentFiles = false;
            config.FileExt = QStringLiteral("FIT");
            config.PrefixZipFile = QStringLiteral("M42");
            config.FtpServer = server.hostPort();
            config.UserId = server.user();
            config.Password = server.password();
            config.HostDir.clear();
            config.Save();
        }
        TMainForm main;
        QSignalSpy scanned(main.TimerShowFiles, &QTimer::timeout);
        main.show();
        QVERIFY(SettledFrame(&main).x() >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(scanned.size(), 1, 5000);
        QCOMPARE(main.ListBox->count(), 1);

        Feedback::SetMessageAnswer(stop ? QMessageBox::Yes : QMessageBox::No);
        bool pressed = false;
        QString error;
        connect(&main, &TMainForm::StatusShown, &main,
                [&main, &pressed, &error](const QString& text) {
                    if (pressed || !text.contains(QStringLiteral("  /  ")))
                        return;
                    pressed = true;
                    g_x->tool(QStringLiteral("xdotool"),
                              {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                               QString::number(main.winId()), QStringLiteral("key"),
                               QStringLiteral("alt+F4")},
                              &error);
                });
        main.StartButton->click();
        const QList<Feedback::ShownMessage> boxes = Feedback::ShownMessages();
        Feedback::SetMessageAnswer(std::nullopt);
        QVERIFY2(pressed && error.isEmpty(), qPrintable(error + main.SBarPanel->text()));
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().text.startsWith(QStringLiteral("Stop the upload?")),
                 qPrintable(boxes.first().text));
        const QStringList onServer =
            QDir(server.root()).entryList({QStringLiteral("*.zip")}, QDir::Files);
        if (stop) {
            QVERIFY2(main.SBarPanel->text().startsWith(QStringLiteral("Stopped while uploading")),
                     qPrintable(main.SBarPanel->text()));
            QTRY_VERIFY(!main.isVisible());
            QCOMPARE(onServer, QStringList());
        } else {
            QCOMPARE(onServer.size(), 1);
            QVERIFY(main.isVisible());
            QCOMPARE(main.StartButton->text(), QStringLiteral("Execute FTP upload"));
            main.close();
        }
    }
};

NEBULIFT_TEST_X_MAIN(TestWindowPositions, g_x)

#include "tst_windowpos.moc"
