#pragma once

#include "tests/support/XServer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace TestSupport {

// Answers a modal dialog through the X server, as a user does: once the window manager has
// made the dialog of class `className` the active window, it presses a key ("Return") or
// clicks the dialog's button of that object name, relative to the window as X has it. An
// answer that did not land (on a loaded machine the window manager may still have been
// placing the window) is given again after 3 s. A dialog never answered within `timeoutMs`
// is rejected, so that a broken answer ends in a message instead of a hang.
//
// Made before the code that opens the dialog runs its nested loop; `seen` is called with the
// dialog once, before the first answer, for checks of its own.
class XModalAnswer : public QObject
{
public:
    XModalAnswer(const XServer& x, const char* className, const QString& action,
                 std::function<void(QWidget*)> seen = {}, int timeoutMs = 20000);

    // Answers only once `ready` says so as well (a dialog that is up before the moment the
    // answer is for).
    void setReady(std::function<bool()> ready) { m_ready = std::move(ready); }

    // The dialog came up, became the active window and was answered.
    bool acted() const { return m_acted; }
    // What went wrong, or an empty text.
    QString failure() const { return m_failure; }

private:
    void poll();
    void answer(QWidget* dialog);

    const XServer& m_x;
    const char* m_className;
    QString m_action;
    std::function<void(QWidget*)> m_seen;
    std::function<bool()> m_ready;
    int m_timeoutMs;
    QTimer m_poll;
    QElapsedTimer m_since;
    QElapsedTimer m_sinceActed;
    bool m_acted = false;
    QString m_failure;
};

} // namespace TestSupport
