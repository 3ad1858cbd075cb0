#include "controls/Strcaps.h"

#include "controls/Feedback.h"

#include <QDate>
#include <array>

namespace {

std::optional<QLocale> localeOverride;

// Articles, prepositions and conjunctions that stay in lower case inside a title; the elided
// forms match the part before the apostrophe.
constexpr std::array<const char*, 55> smallWords = {
    "a",    "agli",  "ai",    "al",    "all",   "alla",  "alle",  "allo",  "con", "d",
    "da",   "dai",   "dal",   "dall",  "dalla", "dalle", "dallo", "degli", "dei", "del",
    "dell", "della", "delle", "dello", "di",    "e",     "ed",    "fra",   "fu",  "gli",
    "i",    "il",    "in",    "l",     "la",    "le",    "lo",    "ma",    "ne",  "nei",
    "nel",  "nell",  "nella", "nelle", "nello", "pe",    "per",   "su",    "sui", "sul",
    "sull", "sulla", "sulle", "sullo", "tra"};

bool IsSmallWord(const QString& word)
{
    QString lowered = word;
    for (QChar& c : lowered)
        c = TStringCaps::ToLower(c);
    for (const char* small : smallWords) {
        if (lowered == QLatin1StringView(small))
            return true;
    }
    return false;
}

bool IsLetterOrPeriod(QChar c)
{
    return TStringCaps::IsLetter(c) || c == u'.';
}

// Length of the run of digits that starts at `from` (nothing when `from` is outside the text).
int DigitsFrom(const QString& text, qsizetype from)
{
    int count = 0;
    for (qsizetype i = from; i >= 0 && i < text.size() && TStringCaps::IsDigit(text[i]); ++i)
        ++count;
    return count;
}

// Length of the run of digits that ends at `last`.
int DigitsUpTo(const QString& text, qsizetype last)
{
    int count = 0;
    for (qsizetype i = last; i >= 0 && i < text.size() && TStringCaps::IsDigit(text[i]); --i)
        ++count;
    return count;
}

QChar Refuse()
{
    Feedback::Beep();
    return QChar(0);
}

} // namespace

bool TStringCaps::IsLetter(QChar C)
{
    if (C.unicode() < 0x100)
        return (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z');
    return C.isLetter();
}

bool TStringCaps::IsDigit(QChar C)
{
    if (C.unicode() < 0x100)
        return C >= u'0' && C <= u'9';
    return C.isDigit();
}

bool TStringCaps::IsUpper(QChar C)
{
    if (C.unicode() < 0x100)
        return C >= u'A' && C <= u'Z';
    return C.isUpper();
}

bool TStringCaps::IsLower(QChar C)
{
    if (C.unicode() < 0x100)
        return C >= u'a' && C <= u'z';
    return C.isLower();
}

QChar TStringCaps::ToUpper(QChar C)
{
    return (C >= u'a' && C <= u'z') ? QChar(C.unicode() - u'a' + u'A') : C;
}

QChar TStringCaps::ToLower(QChar C)
{
    return (C >= u'A' && C <= u'Z') ? QChar(C.unicode() - u'A' + u'a') : C;
}

QString TStringCaps::Filter(const QString& Text, CharFilterType Rule)
{
    switch (Rule) {
    case chFirstCap:
        return FirstCapFilter(Text);
    case chFirstCapCong:
        return FirstCapCongFilter(Text);
    case chOneCap:
        return OneCapFilter(Text);
    case chAllCaps:
        return AllCapsFilter(Text);
    default:
        return Text;
    }
}

QString TStringCaps::FirstCapFilter(const QString& Text)
{
    QString s = Text;
    const qsizetype n = s.size();
    if (n == 0)
        return s;
    if (IsLower(s[0]))
        s[0] = ToUpper(s[0]);
    for (qsizetype i = 0; i + 1 < n; ++i) {
        const QChar cur = s[i];
        const QChar next = s[i + 1];
        if (IsLetter(cur) && IsUpper(next))
            s[i + 1] = ToLower(next);
        else if (!IsLetter(cur) && IsLower(next))
            s[i + 1] = ToUpper(next);
        // A doubled capital stays doubled ("III", "XX"), except for vowels that commonly
        // start a name followed by the same letter in lower case ("Aaron", "Uu").
        if (cur == ToUpper(s[i + 1]) && cur != u'A' && cur != u'E' && cur != u'U')
            s[i + 1] = cur;
    }
    return s;
}

QString TStringCaps::FirstCapCongFilter(const QString& Text)
{
    QString s = FirstCapFilter(Text);
    const qsizetype n = s.size();
    if (n == 0)
        return s;
    qsizetype i = 0;
    while (i < n - 1 && IsLetter(s[i]))
        ++i;
    if (i == n - 1)
        return s;
    while (i < n - 1) {
        if (IsLetterOrPeriod(s[i])) {
            ++i;
            continue;
        }
        while (!IsLetterOrPeriod(s[i]) && i < n - 1)
            ++i;
        qsizetype j = i + 1;
        while (j < n && IsLetterOrPeriod(s[j]))
            ++j;
        if (IsSmallWord(s.mid(i, j - i))) {
            for (qsizetype k = i; k < j; ++k)
                s[k] = ToLower(s[k]);
            i = j;
        } else {
            ++i;
        }
    }
    return s;
}

QString TStringCaps::OneCapFilter(const QString& Text)
{
    QString s = Text;
    if (!s.isEmpty())
        s[0] = ToUpper(s[0]);
    return s;
}

QString TStringCaps::AllCapsFilter(const QString& Text)
{
    QString s = Text;
    for (QChar& c : s)
        c = ToUpper(c);
    return s;
}

QString TStringCaps::CenturyPrefix(DateAgeType DateAge)
{
    switch (DateAge) {
    case dtCurrent:
        return QString::number(QDate::currentDate().year() / 100);
    case dt1900:
        return QStringLiteral("19");
    case dt2000:
        return QStringLiteral("20");
    case dtNone:
        break;
    }
    return QString();
}

QChar TStringCaps::CharDateProcess(QChar Key, QString& Text, int& SelStart, int& SelEnd,
                                   DateAgeType DateAge)
{
    const QChar D = DateSeparator();
    const bool isDigit = IsDigit(Key);
    const bool isSeparator = Key == D;
    const char16_t k = Key.unicode();
    if (!isDigit && !isSeparator && k != 8 && k != 27 && k != 9 && k != 13)
        return Refuse();

    // Work on a copy and clamped positions: the caller may hand over any text (a pasted one
    // can be far longer than a date) and the positions must never reach outside it.
    QString t = Text;
    qsizetype n = t.size();
    qsizetype s = std::clamp<qsizetype>(SelStart, 0, n);
    qsizetype e = std::clamp<qsizetype>(SelEnd, s, n);

    // Typing over the whole text starts a new date.
    if (s == 0 && e != 0 && e == n) {
        t.clear();
        n = e = 0;
    }

    const qsizetype c = t.count(D);
    qsizetype p2 = 11;
    {
        qsizetype seen = 0;
        for (qsizetype i = 0; i < n; ++i) {
            if (t[i] == D && ++seen == 2) {
                p2 = i;
                break;
            }
        }
    }

    if (isSeparator) {
        if (c == 2 || s == 0 || t[s - 1] == D)
            return Refuse();
    } else if (isDigit) {
        // Day and month take at most two digits.
        if (s > 0 && s <= p2 && DigitsUpTo(t, s - 1) + DigitsFrom(t, s) >= 2)
            return Refuse();
        // The year takes at most four.
        if (s > p2 && DigitsFrom(t, p2 + 1) >= 4)
            return Refuse();
        // Second digit of the day: 01 to 31 at most.
        if (s == 1 && (t[0] > u'3' || (t[0] == u'3' && Key > u'1')))
            return Refuse();
        // First digit of the day typed before an existing digit.
        if (s == 0 && e != n && IsDigit(t[0]) && (Key > u'3' || (Key == u'3' && t[0] > u'1')))
            return Refuse();
        // Month: 01 to 12.
        if (s > 0 && t.left(s).count(D) == 1) {
            const QChar before = t[s - 1];
            if (IsDigit(before) && (before > u'1' || (before == u'1' && Key > u'2')))
                return Refuse();
            if (s < n && IsDigit(t[s]) && (Key > u'1' || (Key == u'1' && t[s] > u'2')))
                return Refuse();
        }
    }

    if (e != n)
        return Key;

    // At the end of the text the separators and the century are written for the user.
    QString appended;
    if (isSeparator && c >= 1)
        appended = QString(D) + CenturyPrefix(DateAge);
    else if (isDigit && c == 0 && (s == 1 || Key > u'3'))
        appended = QString(Key) + D;
    else if (isDigit && c == 1 && ((s > 0 && IsDigit(t[s - 1])) || Key > u'1'))
        appended = QString(Key) + D + CenturyPrefix(DateAge);
    else
        return Key;

    t += appended;
    Text = t;
    SelStart = SelEnd = int(t.size());
    return QChar(1);
}

QLocale TStringCaps::UserLocale()
{
    return localeOverride ? *localeOverride : QLocale::system();
}

QChar TStringCaps::DateSeparator()
{
    // The separator is the first character of the short date format that is neither part of
    // a field, a quote nor a blank ("dd/MM/yy" gives "/", "yy. M. d." gives "."). A format
    // without one (the C locale spells the month out) falls back to the POSIX "/".
    const QString format = UserLocale().dateFormat(QLocale::ShortFormat);
    for (QChar c : format) {
        if (!c.isLetter() && c != u'\'' && !c.isSpace())
            return c;
    }
    return u'/';
}

QChar TStringCaps::DecimalSeparator()
{
    const QString point = UserLocale().decimalPoint();
    return point.isEmpty() ? QChar(u'.') : point[0];
}

void TStringCaps::SetLocaleOverride(std::optional<QLocale> Locale)
{
    localeOverride = std::move(Locale);
}
