// The glyph button's customise gesture.

#include "controls/MyBitBtn.h"
#include "tests/controls/ControlsTest.h"
#include "tests/support/TestMain.h"

#include <QSignalSpy>

class TestMyBitBtn : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void customiseGesture_data() { AddCustomiseGestureRows(); }

    void customiseGesture()
    {
        QFETCH(bool, canCustomize);
        QFETCH(bool, connected);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, customised);

        TMyBitBtn button;
        button.setText(QStringLiteral("OK"));
        button.setIcon(QIcon(QPixmap(16, 16)));
        button.SetCanCustomize(canCustomize);
        button.show();
        // A mouse click is only delivered to a shown, exposed window.
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        int raised = 0;
        if (connected) {
            // The handler also checks that both arguments are the button itself.
            connect(&button, &TMyBitBtn::OnCustomizeBitBtn, this,
                    [&](QObject* sender, TMyBitBtn* btn) {
                        QCOMPARE(sender, &button);
                        QCOMPARE(btn, &button);
                        ++raised;
                    });
        }
        // clicked is counted to show that the gesture replaces the ordinary click.
        QSignalSpy clicks(&button, &QPushButton::clicked);
        QTest::mouseClick(&button, Qt::LeftButton, modifiers);
        QCOMPARE(raised, customised ? 1 : 0);
        // When the handler runs, clicked is not emitted; in every other row the click stays an
        // ordinary click.
        QCOMPARE(clicks.count(), customised ? 0 : 1);
    }
};

NEBULIFT_TEST_MAIN(TestMyBitBtn)
#include "tst_mybitbtn.moc"
