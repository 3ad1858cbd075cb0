#pragma once

#include <QApplication>
#include <QTimer>
#include <functional>

// Acts on the modal dialog of type T as soon as it is up, from inside its own event loop, so
// a test can answer a dialog that the code under test opens with exec().
template <typename T> void WhenModal(std::function<void(T*)> action, int attemptsLeft = 200)
{
    QTimer::singleShot(10, [action, attemptsLeft] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            action(dialog);
            return;
        }
        if (attemptsLeft > 0)
            WhenModal<T>(action, attemptsLeft - 1);
    });
}
