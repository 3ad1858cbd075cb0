#pragma once

#include "controls/Strcaps.h"

#include <QVariant>
#include <functional>

class QInputMethodEvent;
class QKeyEvent;
class QLineEdit;
class QMouseEvent;

// The rule state the validating controls (TMyEdit, TMyDBEdit, TMyComboBox) share, and what they
// do with it: the character rule (CharFilter), the century the date aid writes (DateAge), the
// customise gesture (CanCustomize) and the bounds of validation. Each control inherits it next
// to its widget class and declares the published properties on these accessors; the rules
// themselves are EditRules'.
class TCharRule
{
public:
    CharFilterType CharFilter() const { return m_charFilter; }
    // A new rule turns the date aid's century off (DateAge becomes dtNone) unless the rule is
    // chDate, and empties both bounds; the same rule changes nothing. Controls that do more
    // on a new rule (empty or re-case the text) override it and ask ChangeCharFilter.
    virtual void SetCharFilter(CharFilterType Value) { ChangeCharFilter(Value); }
    DateAgeType DateAge() const { return m_dateAge; }
    void SetDateAge(DateAgeType Value) { m_dateAge = Value; }
    bool CanCustomize() const { return m_canCustomize; }
    void SetCanCustomize(bool Value) { m_canCustomize = Value; }

    // Bounds for validation; a null variant is no bound. A new rule empties them.
    QVariant MinValue() const { return m_minValue; }
    void SetMinValue(const QVariant& Value) { m_minValue = Value; }
    QVariant MaxValue() const { return m_maxValue; }
    void SetMaxValue(const QVariant& Value) { m_maxValue = Value; }

    // The setter names that uic generates for the published properties.
    void setCharFilter(CharFilterType Value) { SetCharFilter(Value); }
    void setDateAge(DateAgeType Value) { SetDateAge(Value); }
    void setCanCustomize(bool Value) { SetCanCustomize(Value); }

protected:
    TCharRule() = default;
    virtual ~TCharRule() = default;

    // The rule change SetCharFilter describes; false when the rule is the same.
    bool ChangeCharFilter(CharFilterType Value);
    // The properties' reset values, for Designer.
    void ResetCharFilter() { SetCharFilter(chDefault); }
    void ResetDateAge() { SetDateAge(dtCurrent); }

    // Whether the text suits the rule and the bounds; an empty text always does.
    bool RuleAccepts(const QString& Text) const;
    // Re-applies the case rule to the edit's text, keeping the caret and the selection.
    void ApplyCaseRule(QLineEdit* Edit) const;
    // A typed character under the rule: true when it has been dealt with here (refused, or
    // the date aid has written the text itself) and must not reach the control.
    bool RuleTakesChar(QLineEdit* Edit, QChar Key) const;
    // A key press in Edit: true (and the event accepted) when the rule dealt with the
    // character it types; false for keys that type nothing and characters the control handles.
    bool RuleTakesKey(QLineEdit* Edit, QKeyEvent* Event) const;
    // An input method's event for Edit: committed characters go through the rule one by one,
    // the rest of the event to Base, the control's own handler.
    void RuleInputMethod(QInputMethodEvent* Event, QLineEdit* Edit,
                         const std::function<void(QInputMethodEvent*)>& Base) const;
    // Whether a mouse press asks to customise the control: CanCustomize is set, the press is
    // Ctrl + Shift + left button, and the control's customise signal has a receiver (Handled).
    bool IsCustomizeClick(const QMouseEvent* Event, bool Handled) const;

private:
    CharFilterType m_charFilter = chDefault;
    DateAgeType m_dateAge = dtCurrent;
    bool m_canCustomize = false;
    QVariant m_minValue;
    QVariant m_maxValue;
};
