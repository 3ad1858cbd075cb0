#pragma once

#include "controls/Strcaps.h"

#include <QLineEdit>
#include <QVariant>

// A line edit with a character rule: keys outside the rule are refused as they are typed,
// the case rule is applied when a key is released, dates are completed while typed, and
// leaving the edit with invalid data beeps and takes the focus back.
//
// Rules apply to typed keys only. Text set by the program is neither filtered nor checked
// until the user releases a key in the edit or leaves it.
class TMyEdit : public QLineEdit
{
    Q_OBJECT
    // In this order, after the inherited properties: a form that stores a text and a rule
    // sets the rule last, which empties the text again.
    Q_PROPERTY(TStringCaps::CharFilterType CharFilter READ CharFilter WRITE SetCharFilter RESET
                   ResetCharFilter DESIGNABLE true)
    Q_PROPERTY(TStringCaps::DateAgeType DateAge READ DateAge WRITE SetDateAge RESET ResetDateAge
                   DESIGNABLE true)
    Q_PROPERTY(bool CanCustomize READ CanCustomize WRITE SetCanCustomize DESIGNABLE true)

public:
    explicit TMyEdit(QWidget* parent = nullptr);
    ~TMyEdit() override;

    CharFilterType CharFilter() const { return m_charFilter; }
    // A new rule resets DateAge (unless the rule is chDate), empties both bounds and the text.
    void SetCharFilter(CharFilterType Value);
    DateAgeType DateAge() const { return m_dateAge; }
    void SetDateAge(DateAgeType Value) { m_dateAge = Value; }
    bool CanCustomize() const { return m_canCustomize; }
    void SetCanCustomize(bool Value) { m_canCustomize = Value; }

    // Bounds for validation; a null variant is no bound. A change of rule empties them.
    QVariant MinValue() const { return m_minValue; }
    void SetMinValue(const QVariant& Value) { m_minValue = Value; }
    QVariant MaxValue() const { return m_maxValue; }
    void SetMaxValue(const QVariant& Value) { m_maxValue = Value; }

    // Whether the text suits the rule and the bounds; an empty text always does.
    bool ValidData() const;
    // Re-applies the case rule to the text, keeping the caret.
    void UpdEdit();

    // The setter names that uic generates for the properties above.
    void setCharFilter(CharFilterType Value) { SetCharFilter(Value); }
    void setDateAge(DateAgeType Value) { SetDateAge(Value); }
    void setCanCustomize(bool Value) { SetCanCustomize(Value); }

Q_SIGNALS:
    // Ctrl + Shift + left click while CanCustomize is set; replaces the ordinary mouse press.
    void OnCustomizeEdit(QObject* Sender, TMyEdit* Edt);
    // The edit has been left (after validation), like the toolkit's exit event.
    void OnExit(QObject* Sender);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    // Validation when the focus moves to another control of the window.
    virtual void DoExit();

private:
    void ResetCharFilter() { SetCharFilter(chDefault); }
    void ResetDateAge() { SetDateAge(dtCurrent); }

    CharFilterType m_charFilter = chDefault;
    DateAgeType m_dateAge = dtCurrent;
    bool m_canCustomize = false;
    QVariant m_minValue;
    QVariant m_maxValue;
};
