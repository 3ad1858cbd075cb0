// Long status texts on a real X server with a window manager: the main window shows them
// elided in the middle, never cut at its edge, with the whole text in the status panel's
// tooltip, and elides them again when the user resizes the window.

#include "app/Main.h"
#include "tests/support/TestMain.h"
#include "tests/support/XServer.h"

namespace {

TestSupport::XServer* g_x = nullptr;

const QString LongStatus = QStringLiteral(
    "Connection lost at 45% while uploading M42_2026-12-17_0001.zip to "
    "ftp.observatory.example.org in /incoming/nightly/2026/12/17; trying again in 15 s "
    "(attempt 2 of 3)");

// Resizes the window through the window manager, as a user drags its edge, and waits until
// the window has that width.
bool ResizeThroughX(QWidget* window, int width)
{
    QString error;
    g_x->tool(QStringLiteral("xdotool"),
              {QStringLiteral("windowsize"), QString::number(window->winId()),
               QString::number(width), QString::number(window->height())},
              &error);
    return error.isEmpty() && QTest::qWaitFor([&] { return window->width() == width; }, 10000);
}

} // namespace

class TestStatusLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(g_x->isRunning(), qPrintable(g_x->errorString()));
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }

    void longTextsAreElidedInTheMiddle()
    {
        TMainForm main;
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        // As narrow as the window goes.
        const int narrow = qMax(main.minimumSizeHint().width(), main.minimumWidth());
        QVERIFY2(ResizeThroughX(&main, narrow), qPrintable(QString::number(narrow)));
        main.ShowStatus(LongStatus);

        // The panel keeps the whole text and shows its start and its end.
        TStatusLabel* panel = main.SBarPanel;
        QCOMPARE(panel->text(), LongStatus);
        QCOMPARE(panel->toolTip(), LongStatus);
        QVERIFY(Elided(panel->ShownText(), LongStatus));
        QVERIFY(panel->fontMetrics().horizontalAdvance(panel->ShownText()) <=
                panel->contentsRect().width());

        // Wide enough: shown whole. Narrow again: elided again.
        QVERIFY(ResizeThroughX(&main, 1270));
        QTRY_COMPARE(panel->ShownText(), LongStatus);
        QVERIFY(ResizeThroughX(&main, narrow));
        QTRY_VERIFY(Elided(panel->ShownText(), LongStatus));

        // A short text is shown whole.
        main.ShowStatus(QStringLiteral("Packing M42.zip OK"));
        QCOMPARE(panel->ShownText(), QStringLiteral("Packing M42.zip OK"));
        main.close();
    }

private:
    // `shown` is `whole` with its middle left out: the same start and end around an ellipsis.
    static bool Elided(const QString& shown, const QString& whole)
    {
        const qsizetype dots = shown.indexOf(QChar(0x2026));
        if (dots <= 0 || dots == shown.size() - 1 || shown.size() >= whole.size())
            return false;
        return whole.startsWith(shown.left(dots)) && whole.endsWith(shown.mid(dots + 1));
    }
};

NEBULIFT_TEST_X_MAIN(TestStatusLine, g_x)

#include "tst_statusline.moc"
