#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

// The program's only ways of answering the user outside the status bar: the beep of a refused
// key and the few message boxes. Everything goes through here so that tests can observe the
// beep and answer a box without a person.
namespace Feedback {

void Beep();

// Shows a modal message box and returns the button pressed.
QMessageBox::StandardButton ShowMessage(QWidget* parent, const QString& text,
                                        const QString& caption, QMessageBox::Icon icon,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// The application's standard report of a failure that nothing else handled (a control's
// operation run from a click): a box with the error icon, captioned with the application's
// name, showing the failure's message.
void ShowException(QWidget* parent, const QString& text);

// Test seams.
struct ShownMessage
{
    QString text;
    QString caption;
    QMessageBox::Icon icon;
};
// Called instead of the sound for every beep; an empty function restores the sound.
void SetBeepObserver(std::function<void()> observer);
// While set, message boxes are not shown: each is recorded and answered with `answer`.
void SetMessageAnswer(std::optional<QMessageBox::StandardButton> answer);
// The boxes recorded since the answer was set, oldest first.
QList<ShownMessage> ShownMessages();

} // namespace Feedback
