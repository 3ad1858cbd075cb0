/*
 * Typed keys are checked on press through the shared EditRules helpers, the case rule runs after
 * every key release, and leaving the edit for another control runs DoExit's validation; a
 * customise click replaces the ordinary press.
 */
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
    // When ChangeCharFilter reports no change, the text is kept as it is.
    if (!EditRules::ChangeCharFilter(m_charFilter, m_dateAge, m_minValue, m_maxValue, Value))
        return;
    clear();
    UpdEdit();
}

bool TMyEdit::ValidData() const
{
    return EditRules::ValidText(text(), m_charFilter, m_minValue, m_maxValue);
}

void TMyEdit::UpdEdit()
{
    EditRules::ApplyCaseRule(this, m_charFilter);
}

void TMyEdit::keyPressEvent(QKeyEvent* event)
{
    // Only keys that type a character are put to the rule; all others go straight to QLineEdit.
    if (const auto key = EditRules::TypedChar(event)) {
        // True means the rule took the key (refused it, or wrote the completed date itself), so
        // the base class must not insert it.
        if (EditRules::FilterTypedChar(this, *key, m_charFilter, m_dateAge)) {
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void TMyEdit::inputMethodEvent(QInputMethodEvent* event)
{
    // The case rules need nothing here: they follow on the next key release.
    EditRules::InputMethod(event, this, m_charFilter, m_dateAge,
                           [this](QInputMethodEvent* e) { QLineEdit::inputMethodEvent(e); });
}

void TMyEdit::keyReleaseEvent(QKeyEvent* event)
{
    QLineEdit::keyReleaseEvent(event);
    // After the base handler, so the case rule sees the text as the key left it.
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
    // Raised even for invalid data, once the focus return has been arranged.
    Q_EMIT OnExit(this);
}

void TMyEdit::mousePressEvent(QMouseEvent* event)
{
    // Without a connected receiver the click stays an ordinary press.
    if (m_canCustomize && EditRules::IsCustomizeClick(event) &&
        isSignalConnected(QMetaMethod::fromSignal(&TMyEdit::OnCustomizeEdit))) {
        event->accept();
        Q_EMIT OnCustomizeEdit(this, this);
        return;
    }
    QLineEdit::mousePressEvent(event);
}
