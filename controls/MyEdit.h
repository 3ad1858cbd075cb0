#pragma once

#include "controls/CharRule.h"

#include <QLineEdit>
#include <QVariant>

// A line edit with a character rule: keys outside the rule are refused as they are typed,
// the case rule is applied when a key is released, dates are completed while typed, and
// leaving the edit with invalid data beeps and takes the focus back.
//
// Rules apply to typed keys only. Text set by the program is neither filtered nor checked
// until the user releases a key in the edit or leaves it.
class TMyEdit : public QLineEdit, public TCharRule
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

    // A new rule (see TCharRule) also empties the text.
    void SetCharFilter(CharFilterType Value) override;

    // Whether the text suits the rule and the bounds; an empty text always does.
    bool ValidData() const;
    // Re-applies the case rule to the text, keeping the caret.
    void UpdEdit();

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
};
