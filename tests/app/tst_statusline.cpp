// Long status texts on a real X server with a window manager: the main window shows them on
// two lines, what still does not fit elided in the middle, never cut at its edge, with the
// whole text in the status panel's tooltip; it lays them out again when the user resizes the
// window; and the texts of an upload fit whole at the window's own width.

#include "app/Main.h"
#include "tests/support/TestMain.h"
#include "tests/support/XServer.h"
#include "upload/FtpProgress.h"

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

        // The panel keeps the whole text and shows its start and its end, on two lines that
        // each fit.
        TStatusLabel* panel = main.SBarPanel;
        QCOMPARE(panel->text(), LongStatus);
        QCOMPARE(panel->toolTip(), LongStatus);
        QVERIFY2(Elided(panel->ShownText(), LongStatus), qPrintable(panel->ShownText()));
        QVERIFY(Fits(panel));
        const int height = panel->height();

        // Wide enough: shown whole. Narrow again: elided again.
        QVERIFY(ResizeThroughX(&main, 1270));
        QTRY_COMPARE(QString(panel->ShownText()).replace(u'\n', u' '), LongStatus);
        QVERIFY(ResizeThroughX(&main, narrow));
        QTRY_VERIFY(Elided(panel->ShownText(), LongStatus));

        // A short text is shown whole, on one line; the panel keeps its height.
        main.ShowStatus(QStringLiteral("Packing M42.zip OK"));
        QCOMPARE(panel->ShownText(), QStringLiteral("Packing M42.zip OK"));
        QCOMPARE(panel->height(), height);
        main.close();
    }

    // The texts of an upload, as long as they get, at the width the window opens with: nothing
    // of them is left out.
    void uploadTextsFitTheWindow_data()
    {
        using namespace FtpProgress;
        const QString archive = QStringLiteral("M42 Orion Nebula 2026-12-17 21-05.zip");
        const qint64 total = 4321098765;
        QTest::addColumn<QString>("text");
        QTest::newRow("progress") << StatusText(archive, total / 3, total, 12.3e6, 21 * 3600000LL);
        QTest::newRow("first seconds")
            << StatusText(archive, 1234567, total, std::nullopt, std::nullopt);
        QTest::newRow("stall") << StallLine(StallText(59400, 60000), archive, total / 3, total);
        QTest::newRow("stop")
            << QStringLiteral("Stopped while uploading \"%1\" at 99%: the archive stays in the "
                              "folder, and nothing is on the server under its name.")
                   .arg(archive);
    }

    void uploadTextsFitTheWindow()
    {
        QFETCH(QString, text);
        TMainForm main;
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        main.ShowStatus(text);
        const QString shown = main.SBarPanel->ShownText();
        QVERIFY2(!shown.contains(QChar(0x2026)), qPrintable(shown));
        QCOMPARE(shown.simplified(), text.simplified());
        QVERIFY(Fits(main.SBarPanel));
        main.close();
    }

private:
    // `shown` is `whole` with its middle left out: the same start and end around an ellipsis,
    // the two lines read as one.
    static bool Elided(QString shown, const QString& whole)
    {
        if (shown.count(u'\n') != 1)
            return false;
        shown.replace(u'\n', u' ');
        const qsizetype dots = shown.indexOf(QChar(0x2026));
        if (dots <= 0 || dots == shown.size() - 1 || shown.size() >= whole.size())
            return false;
        return whole.startsWith(shown.left(dots)) && whole.endsWith(shown.mid(dots + 1));
    }

    // Each line of what the panel shows fits its width, and there are at most two.
    static bool Fits(const TStatusLabel* panel)
    {
        const QStringList lines = panel->ShownText().split(u'\n');
        for (const QString& line : lines)
            if (panel->fontMetrics().horizontalAdvance(line) > panel->contentsRect().width())
                return false;
        return lines.size() <= 2 &&
               panel->contentsRect().height() >= lines.size() * panel->fontMetrics().height();
    }
};

NEBULIFT_TEST_X_MAIN(TestStatusLine, g_x)

#include "tst_statusline.moc"
