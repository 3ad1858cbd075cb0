/*
 * Each method hands the rule state held in the fields to the matching EditRules function, so every
 * control that inherits TCharRule filters keys, input-method text and case, and validates its
 * text, under one rule. ChangeCharFilter resets the date century and both bounds together with the
 * rule.
 */
#include "controls/CharRule.h"

#include "controls/EditRules.h"

#include <QKeyEvent>

bool TCharRule::ChangeCharFilter(CharFilterType Value)
{
    if (Value == m_charFilter)
        return false;
    m_charFilter = Value;
    if (Value != chDate)
        m_dateAge = dtNone;
    // A bound set under the old rule may not convert under the new one (a date bound under
    // chNumber, say), and a bound that does not convert makes every non-empty text invalid.
    m_minValue = QVariant();
    m_maxValue = QVariant();
    return true;
}

bool TCharRule::RuleAccepts(const QString& Text) const
{
    return EditRules::ValidText(Text, m_charFilter, m_minValue, m_maxValue);
}

void TCharRule::ApplyCaseRule(QLineEdit* Edit) const
{
    EditRules::ApplyCaseRule(Edit, m_charFilter);
}

bool TCharRule::RuleTakesChar(QLineEdit* Edit, QChar Key) const
{
    return EditRules::FilterTypedChar(Edit, Key, m_charFilter, m_dateAge);
}

bool TCharRule::RuleTakesKey(QLineEdit* Edit, QKeyEvent* Event) const
{
    const std::optional<QChar> key = EditRules::TypedChar(Event);
    if (!key || !RuleTakesChar(Edit, *key))
        return false;
    Event->accept();
    return true;
}

void TCharRule::RuleInputMethod(QInputMethodEvent* Event, QLineEdit* Edit,
                                const std::function<void(QInputMethodEvent*)>& Base) const
{
    EditRules::InputMethod(Event, Edit, m_charFilter, m_dateAge, Base);
}

bool TCharRule::IsCustomizeClick(const QMouseEvent* Event, bool Handled) const
{
    return m_canCustomize && EditRules::IsCustomizeClick(Event) && Handled;
}
