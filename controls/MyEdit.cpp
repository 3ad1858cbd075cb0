#include "controls/MyEdit.h"

#include "controls/EditRules.h"
#include "controls/Feedback.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QTimer>

TMyEdit::TMyEdit(QWidget* parent) : QLineEdit(parent) {}

TMyEdit::~TMyEdit() = default;

void TMyEdit::SetCharFilter(CharFilterType Value)
{
    if (!ChangeCharFilter(Value))
        return;
    clear();
    UpdEdit();
}

bool TMyEdit::ValidData() const
{
    return RuleAccepts(text());
}

void TMyEdit::UpdEdit()
{
    ApplyCaseRule(this);
}

void TMyEdit::keyPressEvent(QKeyEvent* event)
{
    if (!RuleTakesKey(this, event))
        QLineEdit::keyPressEvent(event);
}

void TMyEdit::inputMethodEvent(QInputMethodEvent* event)
{
    // The case rules need nothing here: they follow on the next key release.
    RuleInputMethod(event, this, [this](QInputMethodEvent* e) { QLineEdit::inputMethodEvent(e); });
}

void TMyEdit::keyReleaseEvent(QKeyEvent* event)
{
    QLineEdit::keyReleaseEvent(event);
    UpdEdit();
}

void TMyEdit::focusOutEvent(QFocusEvent* event)
{
    if (EditRules::LeavesControl(event))
        DoExit();
    QLineEdit::focusOutEvent(event);
}

void TMyEdit::DoExit()
{
    if (!ValidData()) {
        Feedback::Beep();
        // Taking the focus back inside the focus change would fight it; wait until it is over.
        EditRules::ReturnFocus(this);
    }
    Q_EMIT OnExit(this);
}

void TMyEdit::mousePressEvent(QMouseEvent* event)
{
    if (IsCustomizeClick(event,
                         isSignalConnected(QMetaMethod::fromSignal(&TMyEdit::OnCustomizeEdit)))) {
        event->accept();
        Q_EMIT OnCustomizeEdit(this, this);
        return;
    }
    QLineEdit::mousePressEvent(event);
}
