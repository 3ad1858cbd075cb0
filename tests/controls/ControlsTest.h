#pragma once

#include "controls/Feedback.h"

#include <QTest>

// Counts the beeps of its lifetime instead of sounding them.
class BeepCounter
{
public:
    BeepCounter()
    {
        Feedback::SetBeepObserver([this] { ++m_count; });
    }
    ~BeepCounter() { Feedback::SetBeepObserver({}); }
    BeepCounter(const BeepCounter&) = delete;
    BeepCounter& operator=(const BeepCounter&) = delete;

    int count() const { return m_count; }

private:
    int m_count = 0;
};

// Types each character as a key click; characters beyond ASCII, which QTest cannot map to a
// key, arrive as key events that carry only their text, as from a keyboard layout.
inline void TypeText(QWidget* widget, const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(widget, char(c.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// The cases of the customise gesture (Ctrl + Shift + left click) shared by every control:
// columns canCustomize, connected, modifiers, customised.
inline void AddCustomiseGestureRows()
{
    QTest::addColumn<bool>("canCustomize");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("customised");
    const Qt::KeyboardModifiers both = Qt::ControlModifier | Qt::ShiftModifier;
    QTest::newRow("enabled and handled") << true << true << both << true;
    QTest::newRow("not enabled") << false << true << both << false;
    QTest::newRow("no handler") << true << false << both << false;
    QTest::newRow("ctrl only") << true << true << Qt::KeyboardModifiers(Qt::ControlModifier)
                               << false;
    QTest::newRow("shift only") << true << true << Qt::KeyboardModifiers(Qt::ShiftModifier)
                                << false;
}
