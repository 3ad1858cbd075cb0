/*
 * Answers a modal dialog from a 50 ms timer that the constructor starts. Each tick looks for a
 * visible active modal widget of the given class and enforces the timeout. It then waits for the
 * ready callback and for X to report that dialog as the active window before sending a key or a
 * click through xdotool. m_acted and m_sinceActed allow at most one answer every 3 s, and
 * m_failure collects a timeout or a tool error.
 */
#include "tests/support/XModalAnswer.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>

namespace TestSupport {

XModalAnswer::XModalAnswer(const XServer& x, const char* className, const QString& action,
                           std::function<void(QWidget*)> seen, int timeoutMs)
    : m_x(x), m_className(className), m_action(action), m_seen(std::move(seen)),
      m_timeoutMs(timeoutMs)
{
    // The timeout counts from construction, not from when the dialog appears.
    m_since.start();
    m_poll.setInterval(50);
    connect(&m_poll, &QTimer::timeout, this, &XModalAnswer::poll);
    m_poll.start();
}

void XModalAnswer::poll()
{
    QWidget* dialog = QApplication::activeModalWidget();
    // Ticks without a matching dialog return before the timeout check, so the timeout only acts
    // while such a dialog is up.
    if (dialog == nullptr || !dialog->isVisible() || !dialog->inherits(m_className))
        return;
    if (m_since.elapsed() > m_timeoutMs) {
        m_failure =
            QStringLiteral("the %1 was not answered through X").arg(QLatin1String(m_className));
        // Only a QDialog can be rejected; rejecting ends its exec() loop.
        if (auto* box = qobject_cast<QDialog*>(dialog))
            box->reject();
        return;
    }
    if ((m_acted && m_sinceActed.elapsed() < 3000) || (m_ready && !m_ready()))
        return;
    // The window manager has made it the active window, over the one that opened it.
    QString error;
    const QString active =
        m_x.tool(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}, &error).trimmed();
    // xdotool prints a decimal window id. A failed call gives empty text, which parses to 0, never
    // matches, and is simply tried again on the next tick.
    if (active.toULongLong() != dialog->winId())
        return; // not yet
    if (!m_acted && m_seen)
        m_seen(dialog);
    answer(dialog);
}

void XModalAnswer::answer(QWidget* dialog)
{
    m_acted = true;
    m_sinceActed.start();
    QString error;
    // m_action is first taken as a button's object name; without such a button it is sent as an
    // xdotool key name, such as "Return".
    auto* button = dialog->findChild<QPushButton*>(m_action);
    if (button == nullptr) {
        m_x.tool(QStringLiteral("xdotool"), {QStringLiteral("key"), m_action}, &error);
    } else {
        // The button's centre in dialog coordinates, which --window makes xdotool apply relative
        // to the dialog's X window.
        const QPoint at = button->mapTo(dialog, button->rect().center());
        m_x.tool(QStringLiteral("xdotool"),
                 {QStringLiteral("mousemove"), QStringLiteral("--window"),
                  QString::number(dialog->winId()), QString::number(at.x()),
                  QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")},
                 &error);
    }
    // m_acted is already set, so a failed call is still retried after 3 s.
    if (!error.isEmpty())
        m_failure = error;
}

} // namespace TestSupport
