// Shows that the installed library works from a form of one's own: the digits-only rule set
// in the form refuses a letter typed into the edit.
#include "controls/MyEdit.h"
#include "ui_Form.h"

#include <QApplication>
#include <QKeyEvent>

#include <cstdio>

namespace {

void Type(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget form;
    Ui::Form ui;
    ui.setupUi(&form);
    form.show();
    TMyEdit* edit = ui.HoursEdit;
    edit->setFocus();
    Type(edit, QStringLiteral("1a2"));
    std::printf("%s %s\n", edit->metaObject()->className(), qPrintable(edit->text()));
    return edit->text() == QStringLiteral("12") ? 0 : 1;
}
