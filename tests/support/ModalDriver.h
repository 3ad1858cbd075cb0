#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <functional>

namespace TestSupport::ModalDriverDetail {

// Watches a dialog the test has acted on: when it is still open after `timeoutMs`, its buttons
// did not do their work. The test fails with a message saying so, and the dialog is hidden,
// which ends its exec() loop: the test goes on to its end instead of waiting for CTest's
// timeout with nothing said.
inline void WatchClose(QPointer<QWidget> dialog, const char* type, QElapsedTimer since,
                       int timeoutMs)
{
    QTimer::singleShot(20, [dialog, type, since, timeoutMs] {
        if (!dialog || !dialog->isVisible())
            return;
        if (since.elapsed() < timeoutMs) {
            WatchClose(dialog, type, since, timeoutMs);
            return;
        }
        QTest::qFail(qPrintable(QStringLiteral("modal %1 still open %2 ms after the test acted "
                                               "on it: it was closed by the watchdog")
                                    .arg(QLatin1String(type))
                                    .arg(timeoutMs)),
                     __FILE__, __LINE__);
        dialog->hide();
    });
}

template <typename T> void Poll(std::function<void(T*)> action, QElapsedTimer since, int timeoutMs)
{
    QTimer::singleShot(10, [action, since, timeoutMs] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            QPointer<QWidget> guard(dialog);
            action(dialog);
            QElapsedTimer acted;
            acted.start();
            WatchClose(guard, T::staticMetaObject.className(), acted, timeoutMs);
            return;
        }
        if (since.elapsed() >= timeoutMs) {
            QTest::qFail(qPrintable(QStringLiteral("no modal %1 came up within %2 ms")
                                        .arg(QLatin1String(T::staticMetaObject.className()))
                                        .arg(timeoutMs)),
                         __FILE__, __LINE__);
            return;
        }
        Poll<T>(action, since, timeoutMs);
    });
}

} // namespace TestSupport::ModalDriverDetail

// Acts on the modal dialog of type T as soon as it is up, from inside its own event loop, so
// a test can answer a dialog that the code under test opens with exec(). A dialog that does
// not come up within `timeoutMs`, or that is still open `timeoutMs` after the action, fails
// the test with a message (and the open one is closed), so a broken button never turns into
// a hang.
template <typename T> void WhenModal(std::function<void(T*)> action, int timeoutMs = 20000)
{
    QElapsedTimer since;
    since.start();
    TestSupport::ModalDriverDetail::Poll<T>(std::move(action), since, timeoutMs);
}
