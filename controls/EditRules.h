#pragma once

#include "controls/Strcaps.h"

#include <QChar>
#include <QDateTime>
#include <QVariant>
#include <functional>
#include <optional>

class QFocusEvent;
class QInputMethodEvent;
class QKeyEvent;
class QLineEdit;
class QMouseEvent;
class QWidget;

// What the library's input controls share, as plain functions: which key events count as
// typed characters, the per-rule key filter and input-method handling, the case rule applied
// to an edit, the validation of a text (and the locale's dates it reads), the customise
// gesture, and the focus and error handling when a control is left. The validating edits and
// combo box use all of it through TCharRule, which holds their rule state; the lookup
// controls, the glyph button and the data-aware text conversions use single pieces.
namespace EditRules {

// The character a key event types, or nothing for keys that edit or move (arrows, Delete,
// shortcuts with Ctrl or Meta) and for events carrying more than one character (a character
// beyond the basic plane comes as its first surrogate). Backspace, Tab, Enter and Escape count
// as typed characters; other control characters do not.
std::optional<QChar> TypedChar(const QKeyEvent* Event);

// Applies the character rule to a typed character (`Edit` is read and written only by the
// date aid). Returns true when the key has been dealt with here (refused, or the date aid has
// written the text itself) and must not reach the control; false when the control handles it
// as usual.
bool FilterTypedChar(QLineEdit* Edit, QChar Key, CharFilterType Rule, DateAgeType DateAge);

// Whether the rule refuses some typed characters (number, decimal, date).
bool FiltersKeys(CharFilterType Rule);

// An input method's event for `Edit` under `Rule`. The characters it commits are typed
// characters too: under a rule that filters keys each goes through the rule as if its key had
// been pressed, and only the rest of the event (the pre-edit text) reaches `Base`, the control's
// own handler. Under other rules, or without an edit, the whole event goes to `Base`.
void InputMethod(QInputMethodEvent* Event, QLineEdit* Edit, CharFilterType Rule,
                 DateAgeType DateAge, const std::function<void(QInputMethodEvent*)>& Base);

// Re-applies the case rule to the edit's text, keeping the caret and selection; the text is
// only replaced when the rule changes it.
void ApplyCaseRule(QLineEdit* Edit, CharFilterType Rule);

// The text as a local date-time under the user's locale: day, month and year in the locale's
// order with its date separator, optionally followed by a blank and a time. A year of one or
// two digits falls in the current century.
std::optional<QDateTime> LocaleDateTime(const QString& Text);

// Whether the text is acceptable for the rule and within the bounds (null variants are no
// bound); an empty text always is, a date only as ten characters. Never throws: a text or
// bound that does not convert makes the data invalid.
bool ValidText(const QString& Text, CharFilterType Rule, const QVariant& MinValue,
               const QVariant& MaxValue);

// Ctrl + Shift + left button: the gesture that asks the application to customise a control.
bool IsCustomizeClick(const QMouseEvent* Event);

// Gives the focus back to `Control`, left with invalid data, once the focus change under way
// is over; `Before` (the error box, say) runs first. Until then FocusReturning() is true, and
// the control losing the focus to it must not judge its own leaving: two invalid controls
// would otherwise pull the focus between them for ever.
void ReturnFocus(QWidget* Control, const std::function<void()>& Before = {});
bool FocusReturning();

// Shows an error that no caller can take (a failure while a control is being left) in the
// program's error box, once the event under way is over.
void ShowFailure(QWidget* Control, const QString& Text);

// True when losing the focus this way leaves the control, so that its data is judged: a move
// of the focus inside the window, not a switch to another window or an opened menu, and not
// the focus being handed back to another control.
bool LeavesControl(const QFocusEvent* Event);

} // namespace EditRules
