/*
 * Plain functions that turn key presses and input-method commits into typed characters, filter
 * them under a character rule (the date rule may rewrite the edit's text itself), keep an edit's
 * text under its case rule, and validate finished text against the rule and optional bounds.
 * Bounds convert through the local To* helpers, and dates are read in the user's locale.
 * ReturnFocus, FocusReturning and LeavesControl share one guarded pointer that marks a pending
 * hand-back of the focus.
 */
#include "controls/EditRules.h"

#include "controls/Feedback.h"

#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QTime>
#include <QTimer>
#include <cmath>
#include <limits>

namespace EditRules {

namespace {

// Backspace, Tab, Carriage Return and Escape: the number rules pass them on, so editing keys keep
// working under chNumber and chDecimal.
bool IsPassingControl(char16_t c)
{
    return c == 8 || c == 9 || c == 13 || c == 27;
}

std::optional<qint32> ToInt32(const QVariant& value)
{
    bool ok = false;
    qint64 v = 0;
    // Doubles are rounded to the nearest integer (2.6 gives 3) before the range check; other types
    // go through toLongLong, so "12" converts while "abc" or a value past the qint32 range gives
    // nothing.
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble(&ok);
        if (!ok || !std::isfinite(d))
            return std::nullopt;
        const double r = std::nearbyint(d);
        if (r < std::numeric_limits<qint32>::min() || r > std::numeric_limits<qint32>::max())
            return std::nullopt;
        return qint32(r);
    }
    default:
        v = value.toLongLong(&ok);
        break;
    }
    if (!ok || v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(v);
}

std::optional<float> ToSingle(const QVariant& value)
{
    bool ok = false;
    // ValidText narrows the typed value to float as well, so a bound of 0.1 and the text 0.1 round
    // alike and compare equal.
    const double d = value.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return float(d);
}

std::optional<QDateTime> ToDateTime(const QVariant& value)
{
    QDateTime dt;
    // A date bound means the start of that day; a string bound is read like the user's text first,
    // and only then by Qt's own conversion.
    switch (value.typeId()) {
    case QMetaType::QDate:
        dt = value.toDate().startOfDay();
        break;
    case QMetaType::QString:
        if (auto parsed = LocaleDateTime(value.toString()))
            return parsed;
        dt = value.toDateTime();
        break;
    default:
        dt = value.toDateTime();
        break;
    }
    if (!dt.isValid())
        return std::nullopt;
    return dt;
}

bool AllDigits(const QString& s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

// The first separator character of a locale format ("dd/MM/yy", "HH:mm").
QChar FormatSeparator(const QString& format, QChar fallback)
{
    for (QChar c : format) {
        if (!c.isLetter() && c != u'\'' && c != u' ')
            return c;
    }
    return fallback;
}

std::optional<QTime> ParseTime(const QString& text, QChar separator)
{
    const QStringList parts = text.split(separator);
    // Seconds are optional and zero when absent, and each field has one or two digits: "9:05"
    // gives 09:05:00, while "25:00" fails as an invalid QTime and "9:5:0:0" fails on the field
    // count.
    if (parts.size() < 2 || parts.size() > 3)
        return std::nullopt;
    int fields[3] = {0, 0, 0};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (!AllDigits(parts[i]) || parts[i].size() > 2)
            return std::nullopt;
        fields[i] = parts[i].toInt();
    }
    const QTime t(fields[0], fields[1], fields[2]);
    if (!t.isValid())
        return std::nullopt;
    return t;
}

bool ValidEMail(const QString& text)
{
    const qsizetype n = text.size();
    const qsizetype p = text.indexOf(u'@') + 1; // 1-based, 0 when missing
    if (p == 0 || p == 1 || p == n)
        return false;
    if (text.mid(p, 255).contains(u'@'))
        return false;
    if (!text.mid(p + 1, 255).contains(u'.'))
        return false;
    if (text.endsWith(u'.'))
        return false;
    return !text.contains(u',');
}

} // namespace

std::optional<QChar> TypedChar(const QKeyEvent* Event)
{
    if (Event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
        return std::nullopt;
    const QString text = Event->text();
    if (text.isEmpty())
        return std::nullopt;
    // A character outside the basic plane arrives as a surrogate pair; its first half is
    // enough for the rules, which refuse it like any other symbol.
    if (text.size() > 1 && !(text.size() == 2 && text[0].isHighSurrogate()))
        return std::nullopt;
    const QChar c = text[0];
    // Other characters below 0x20, and DEL, type nothing, so the control handles their keys as
    // usual.
    if ((c.unicode() < 0x20 && !IsPassingControl(c.unicode())) || c.unicode() == 0x7f)
        return std::nullopt;
    return c;
}

bool FilterTypedChar(QLineEdit* Edit, QChar Key, CharFilterType Rule, DateAgeType DateAge)
{
    switch (Rule) {
    case chNumber:
        return !(TStringCaps::IsDigit(Key) || IsPassingControl(Key.unicode()));
    case chDecimal:
        return !(TStringCaps::IsDigit(Key) || IsPassingControl(Key.unicode()) ||
                 Key == TStringCaps::DecimalSeparator());
    case chDate: {
        // The caret counts as an empty selection: with the caret at 3 and nothing selected, start
        // and end are both 3.
        int start = Edit->hasSelectedText() ? Edit->selectionStart() : Edit->cursorPosition();
        int end = start + int(Edit->selectedText().size());
        QString text = Edit->text();
        const QChar result = TStringCaps::CharDateProcess(Key, text, start, end, DateAge);
        // QChar(1) means the aid has rewritten text; it goes into the edit with the caret at
        // start, and the key itself is swallowed.
        if (result == QChar(1)) {
            Edit->setText(text);
            Edit->setCursorPosition(start);
            // The user typed this, so the edit counts as modified like after any keystroke.
            Edit->setModified(true);
            return true;
        }
        // A different result keeps the key from the control; an unchanged key goes on to it.
        return result != Key;
    }
    default:
        return false;
    }
}

bool FiltersKeys(CharFilterType Rule)
{
    return Rule == chNumber || Rule == chDecimal || Rule == chDate;
}

void InputMethod(QInputMethodEvent* Event, QLineEdit* Edit, CharFilterType Rule,
                 DateAgeType DateAge, const std::function<void(QInputMethodEvent*)>& Base)
{
    const QString commit = Event->commitString();
    if (Edit == nullptr || commit.isEmpty() || !FiltersKeys(Rule)) {
        Base(Event);
        return;
    }
    // The copy keeps the pre-edit text and attributes but drops the commit string, so the control
    // never inserts committed text unfiltered; each committed character then meets the same filter
    // as a key press.
    QInputMethodEvent rest(Event->preeditString(), Event->attributes());
    Base(&rest);
    for (QChar c : commit) {
        if (!FilterTypedChar(Edit, c, Rule, DateAge))
            Edit->insert(QString(c));
    }
    Event->accept();
}

void ApplyCaseRule(QLineEdit* Edit, CharFilterType Rule)
{
    const QString text = Edit->text();
    const QString filtered = TStringCaps::Filter(text, Rule);
    if (filtered == text)
        return;
    const int cursor = Edit->cursorPosition();
    const bool selected = Edit->hasSelectedText();
    const int selStart = Edit->selectionStart();
    const int selLength = int(Edit->selectedText().size());
    const bool modified = Edit->isModified();
    Edit->setText(filtered);
    // setText clears the modified flag, and a case change alone must not mark the text as edited.
    Edit->setModified(modified);
    // The case rules keep the length, so the same positions still fit.
    if (selected) {
        // A caret at the selection's start means a backward selection, and a negative length keeps
        // it so: start 2 and length 3 become setSelection(5, -3), with the caret back at 2.
        if (cursor == selStart)
            Edit->setSelection(selStart + selLength, -selLength);
        else
            Edit->setSelection(selStart, selLength);
    } else {
        Edit->setCursorPosition(cursor);
    }
}

std::optional<QDateTime> LocaleDateTime(const QString& Text)
{
    const QLocale locale = TStringCaps::UserLocale();
    const QString dateFormat = locale.dateFormat(QLocale::ShortFormat);
    const QChar separator = TStringCaps::DateSeparator();

    const QString trimmed = Text.trimmed();
    const qsizetype blank = trimmed.indexOf(u' ');
    const QString datePart = blank < 0 ? trimmed : trimmed.left(blank);
    const QString timePart = blank < 0 ? QString() : trimmed.mid(blank + 1).trimmed();

    const QStringList parts = datePart.split(separator);
    if (parts.size() != 3)
        return std::nullopt;
    for (const QString& part : parts) {
        if (!AllDigits(part) || part.size() > 4)
            return std::nullopt;
    }

    // The fields come in the locale's order; a format without a recognisable order reads as
    // day, month, year.
    qsizetype posDay = dateFormat.indexOf(u'd');
    qsizetype posMonth = dateFormat.indexOf(u'M');
    qsizetype posYear = dateFormat.indexOf(u'y');
    if (posDay < 0 || posMonth < 0 || posYear < 0) {
        posDay = 0;
        posMonth = 1;
        posYear = 2;
    }
    // A field's index is how many of the three format positions lie before it: in "M/d/yy", month
    // 0, day 2 and year 4 rank 0, 1 and 2, so "7/9/30" reads month 7, day 9.
    auto rank = [&](qsizetype pos) {
        return int(pos > posDay) + int(pos > posMonth) + int(pos > posYear);
    };
    const int day = parts[rank(posDay)].toInt();
    const int month = parts[rank(posMonth)].toInt();
    const QString yearText = parts[rank(posYear)];
    int year = yearText.toInt();
    // The current year's hundreds are added, so "30" becomes 2030 while the current year is in the
    // 2000s; longer years stand as written.
    if (yearText.size() <= 2)
        year += QDate::currentDate().year() / 100 * 100;

    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    QTime time(0, 0);
    if (!timePart.isEmpty()) {
        const auto parsed =
            ParseTime(timePart, FormatSeparator(locale.timeFormat(QLocale::ShortFormat), u':'));
        if (!parsed)
            return std::nullopt;
        time = *parsed;
    }
    return QDateTime(date, time);
}

bool ValidText(const QString& Text, CharFilterType Rule, const QVariant& MinValue,
               const QVariant& MaxValue)
{
    if (Text.isEmpty())
        return true;
    switch (Rule) {
    case chDate: {
        // Only the full ten-character form passes, so a short form such as "1/2/24" is refused
        // before it is parsed.
        if (Text.size() != 10)
            return false;
        const auto value = LocaleDateTime(Text);
        if (!value)
            return false;
        if (!MinValue.isNull()) {
            const auto bound = ToDateTime(MinValue);
            if (!bound || *value < *bound)
                return false;
        }
        if (!MaxValue.isNull()) {
            const auto bound = ToDateTime(MaxValue);
            if (!bound || *value > *bound)
                return false;
        }
        return true;
    }
    case chNumber: {
        bool ok = false;
        // toInt fails on values past the qint32 range as well as on non-digits.
        const qint32 value = Text.toInt(&ok, 10);
        if (!ok)
            return false;
        if (!MinValue.isNull()) {
            const auto bound = ToInt32(MinValue);
            if (!bound || value < *bound)
                return false;
        }
        if (!MaxValue.isNull()) {
            const auto bound = ToInt32(MaxValue);
            if (!bound || value > *bound)
                return false;
        }
        return true;
    }
    case chDecimal: {
        QLocale locale = TStringCaps::UserLocale();
        // With group separators refused, "1,000" in a locale that groups with commas is rejected
        // rather than read as 1000.
        locale.setNumberOptions(QLocale::RejectGroupSeparator);
        bool ok = false;
        const double parsed = locale.toDouble(Text.trimmed(), &ok);
        if (!ok)
            return false;
        const float value = float(parsed);
        if (!MinValue.isNull()) {
            const auto bound = ToSingle(MinValue);
            if (!bound || value < *bound)
                return false;
        }
        if (!MaxValue.isNull()) {
            const auto bound = ToSingle(MaxValue);
            if (!bound || value > *bound)
                return false;
        }
        return true;
    }
    case chEMail:
        return ValidEMail(Text);
    default:
        return true;
    }
}

bool IsCustomizeClick(const QMouseEvent* Event)
{
    const Qt::KeyboardModifiers both = Qt::ControlModifier | Qt::ShiftModifier;
    // Other modifiers may come along: Ctrl + Shift + Alt + click still counts.
    return Event->button() == Qt::LeftButton && (Event->modifiers() & both) == both;
}

namespace {
// Held as a guarded pointer so that a control destroyed before it got the focus back does not
// leave every other control unchecked.
QPointer<QWidget> focusReturningTo;
} // namespace

void ReturnFocus(QWidget* Control, const std::function<void()>& Before)
{
    focusReturningTo = Control;
    // Control is the timer's context, so the call is dropped if the control is destroyed first;
    // Before runs ahead of setFocus, so whatever it shows comes first.
    QTimer::singleShot(0, Control, [Control, Before] {
        if (Before)
            Before();
        Control->setFocus(Qt::OtherFocusReason);
        // Cleared only after setFocus, so the focus-out that setFocus causes still sees
        // FocusReturning() true.
        focusReturningTo = nullptr;
    });
}

void ShowFailure(QWidget* Control, const QString& Text)
{
    // Deferred out of the event under way, and dropped if Control is destroyed by then.
    QTimer::singleShot(0, Control, [Control, Text] { Feedback::ShowException(Control, Text); });
}

bool FocusReturning()
{
    return !focusReturningTo.isNull();
}

bool LeavesControl(const QFocusEvent* Event)
{
    const Qt::FocusReason reason = Event->reason();
    return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason &&
           !FocusReturning();
}

} // namespace EditRules
