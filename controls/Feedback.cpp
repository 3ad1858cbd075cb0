#include "controls/Feedback.h"

#include "platform/window/FormPlacement.h"

#include <QApplication>

namespace Feedback {

namespace {
std::function<void()> beepObserver;
std::optional<QMessageBox::StandardButton> messageAnswer;
QList<ShownMessage> shownMessages;
// A box stands centred over the window it speaks for, like the program's dialogs. Its size is
// settled only in its own show handler, so it is placed after that.
class PlacedMessageBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        FormPlacement::CentreOverOwner(this);
    }
};

} // namespace

void Beep()
{
    if (beepObserver)
        beepObserver();
    else
        QApplication::beep();
}

QMessageBox::StandardButton ShowMessage(QWidget* parent, const QString& text,
                                        const QString& caption, QMessageBox::Icon icon,
                                        QMessageBox::StandardButtons buttons)
{
    if (messageAnswer) {
        shownMessages.append({text, caption, icon});
        return *messageAnswer;
    }
    PlacedMessageBox box(icon, caption, text, buttons, parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void ShowException(QWidget* parent, const QString& text)
{
    QString caption = QApplication::applicationDisplayName();
    if (caption.isEmpty())
        caption = QStringLiteral("Errore");
    ShowMessage(parent, text, caption, QMessageBox::Critical);
}

void SetBeepObserver(std::function<void()> observer)
{
    beepObserver = std::move(observer);
}

void SetMessageAnswer(std::optional<QMessageBox::StandardButton> answer)
{
    messageAnswer = answer;
    shownMessages.clear();
}

QList<ShownMessage> ShownMessages()
{
    return shownMessages;
}

} // namespace Feedback
