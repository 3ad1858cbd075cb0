// Where a dialog's frame goes: centred over its owner but kept on the owner's screen, and
// which stored positions still reach a screen.

#include "platform/window/FormPlacement.h"
#include "tests/support/TestMain.h"

#include <QTest>

class TestFormPlacement : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row is traced on a 1280x1024 screen: the owner (400,300,400,300) centres at (600,450),
    // so the 200x100 frame's corner is (500,400); an owner at x -300 gives a centred x of -200,
    // which is pulled up to 0; at the bottom right (1200,1050) is pulled back to (1080,924), the
    // screen size less the frame's.
    void centredCorner_data()
    {
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QRect>("owner");
        QTest::addColumn<QPoint>("corner");
        const QSize dialog(200, 100);
        QTest::newRow("centred") << dialog << QRect(400, 300, 400, 300) << QPoint(500, 400);
        QTest::newRow("owner half off the left")
            << dialog << QRect(-300, 300, 400, 300) << QPoint(0, 400);
        QTest::newRow("owner at the bottom right")
            << dialog << QRect(1100, 950, 400, 300) << QPoint(1080, 924);
        QTest::newRow("owner off the right")
            << dialog << QRect(1400, 300, 400, 300) << QPoint(1080, 400);
        // A frame wider and taller than the screen is pinned to the screen's top-left corner
        // rather than centred.
        QTest::newRow("larger than the screen")
            << QSize(1500, 1200) << QRect(400, 300, 400, 300) << QPoint(0, 0);
    }

    void centredCorner()
    {
        QFETCH(QSize, frame);
        QFETCH(QRect, owner);
        QFETCH(QPoint, corner);
        QCOMPARE(FormPlacement::CentredCorner(frame, owner, QRect(0, 0, 1280, 1024)), corner);
    }

    // The screens are 0–1280 by 0–1024 and 1280–2080 by 0–600, and the frame is 200x100. At x -150
    // a 50-pixel strip stays on screen and counts. At x -190 only a 10-pixel strip stays, and it
    // does not count.
    void reachable_data()
    {
        QTest::addColumn<QPoint>("corner");
        QTest::addColumn<bool>("reachable");
        QTest::newRow("inside") << QPoint(100, 100) << true;
        QTest::newRow("on the second screen") << QPoint(1500, 100) << true;
        QTest::newRow("mostly off the left, a grip left") << QPoint(-150, 100) << true;
        QTest::newRow("off the left") << QPoint(-190, 100) << false;
        QTest::newRow("title bar above the top") << QPoint(100, -5) << false;
        QTest::newRow("title bar below the bottom") << QPoint(100, 1010) << false;
        QTest::newRow("below the second screen") << QPoint(1500, 800) << false;
        QTest::newRow("far away") << QPoint(5000, 4000) << false;
    }

    void reachable()
    {
        QFETCH(QPoint, corner);
        QFETCH(bool, reachable);
        const QList<QRect> screens{QRect(0, 0, 1280, 1024), QRect(1280, 0, 800, 600)};
        QCOMPARE(FormPlacement::Reachable(QRect(corner, QSize(200, 100)), screens), reachable);
    }
};

NEBULIFT_TEST_MAIN(TestFormPlacement)
#include "tst_formplacement.moc"
