#include "platform/spreadsheet/CellText.h"

namespace Spreadsheet::CellText {

namespace {

// The length of "_xHHHH_".
constexpr qsizetype EscapeLength = 7;

bool IsHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

// Whether an escape starts at `at`.
bool EscapeAt(QStringView text, qsizetype at)
{
    if (at + EscapeLength > text.size() || text[at] != u'_' || text[at + 1] != u'x' ||
        text[at + 6] != u'_')
        return false;
    for (qsizetype i = at + 2; i < at + 6; ++i)
        if (!IsHexDigit(text[i]))
            return false;
    return true;
}

// Characters the XML cannot hold as they are (surrogates are judged in pairs by the caller).
bool Unwritable(char16_t u)
{
    return (u < 0x20 && u != u'\t' && u != u'\n') || u == 0xFFFE || u == 0xFFFF;
}

// The length of the surrogate pair starting at `at`, or 0 when the unit there is half of none.
qsizetype PairAt(QStringView text, qsizetype at)
{
    return text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate() ? 2
                                                                                               : 0;
}

void AppendEscape(QString& out, char16_t unit)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    out += u"_x";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += QLatin1Char(Hex[(unit >> shift) & 0xF]);
    out += u'_';
}

// Calls `plain(i, n)` for the n units at i written as they are, `escape(i)` for the unit at i
// written as an escape.
template <typename Plain, typename Escape> void Walk(QStringView text, Plain plain, Escape escape)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u >= 0x20 && u < 0xD800 && u != u'_') {
            plain(i, 1);
        } else if (const qsizetype pair = QChar::isSurrogate(u) ? PairAt(text, i) : 1; pair == 2) {
            plain(i, 2);
            ++i;
        } else if (pair == 0 || Unwritable(u) || (u == u'_' && EscapeAt(text, i))) {
            escape(i);
        } else {
            plain(i, 1);
        }
    }
}

} // namespace

qsizetype StoredLength(QStringView text)
{
    qsizetype length = 0;
    Walk(
        text, [&](qsizetype, qsizetype n) { length += n; },
        [&](qsizetype) { length += EscapeLength; });
    return length;
}

QString Escaped(const QString& text)
{
    if (StoredLength(text) == text.size())
        return text;
    QString out;
    out.reserve(text.size() + 16);
    Walk(
        text, [&](qsizetype i, qsizetype n) { out += QStringView(text).mid(i, n); },
        [&](qsizetype i) { AppendEscape(out, text[i].unicode()); });
    return out;
}

} // namespace Spreadsheet::CellText
