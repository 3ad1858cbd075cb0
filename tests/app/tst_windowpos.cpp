// Window positions on a real X server with a real window manager: the frame that the window
// manager draws is what the user places, what is stored at close and where the window must
// come back at the next open, to the pixel, however often it is opened.

#include "tests/support/TestMain.h"
#include "tests/support/XServer.h"

#include "app/Main.h"
#include "dialogs/FolderName.h"
#include "dialogs/SelDirectory.h"
#include "settings/Config.h"

#include <QTemporaryDir>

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

// Waits until the window manager has framed the form and Qt has heard where; returns the
// frame's corner as X reports it.
QPoint SettledFrame(QWidget* form)
{
    if (!QTest::qWaitForWindowExposed(form))
        return {-1, -1};
    QPoint frame(-1, -1);
    static_cast<void>(QTest::qWaitFor(
        [&] {
            frame = g_x->framePosition(form->winId());
            return frame.x() >= 0 && form->pos() == frame;
        },
        10000));
    return frame;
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
                moved = SettledFrame(first.form());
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
};

NEBULIFT_TEST_X_MAIN(TestWindowPositions, g_x)

#include "tst_windowpos.moc"
