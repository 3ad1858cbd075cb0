/*
 * Turns values between the forms a database hands back, the forms written into fields, and
 * locale-free text. Normalize is the tolerant reading path: each type has a helper that returns an
 * already-typed value unchanged, parses text or numbers when it can, and otherwise returns the raw
 * value. Convert is the strict writing path and returns nullopt when a value does not fit; for
 * booleans and temporal types it runs Normalize and accepts only a typed result. Text, SameValue
 * and MatchesKey build on these, so display, comparison and key search follow one rule, and
 * ParseDateTime serves both date readers.
 */
#include "data/ValueRules.h"

#include <climits>
#include <limits>

namespace ValueRules {

namespace {

// "yyyy-MM-dd", written directly: exports turn every date of a table into text, and the
// general formatter costs several times as much. Years it does not cover go to it.
QString IsoDate(const QDate& Date)
{
    int year = 0, month = 0, day = 0;
    Date.getDate(&year, &month, &day);
    // The fixed ten-character layout below only fits four-digit years, so invalid dates and years
    // outside 1..9999 go to Qt's formatter; a year such as 987 still fits and comes out as "0987".
    if (!Date.isValid() || year < 1 || year > 9999)
        return Date.toString(Qt::ISODate);
    const char16_t text[10] = {char16_t(u'0' + year / 1000),
                               char16_t(u'0' + year / 100 % 10),
                               char16_t(u'0' + year / 10 % 10),
                               char16_t(u'0' + year % 10),
                               u'-',
                               char16_t(u'0' + month / 10),
                               char16_t(u'0' + month % 10),
                               u'-',
                               char16_t(u'0' + day / 10),
                               char16_t(u'0' + day % 10)};
    // QChar holds one UTF-16 unit, so the char16_t array can be read as ten QChars; the length is
    // given, so no terminator is needed.
    return QString(reinterpret_cast<const QChar*>(text), 10);
}

bool Is(const QVariant& Value, QMetaType::Type Type)
{
    return Value.metaType().id() == Type;
}

// The digits a double keeps through text and back; more would show the noise of its binary
// form (0.1 + 0.2 would read 0.30000000000000004).
QString FloatText(double Value, int Digits)
{
    // The 'g' format counts significant digits and drops trailing zeros, so with 15 digits the sum
    // 0.1 + 0.2 reads "0.3".
    return QString::number(Value, 'g', Digits);
}

QVariant NormalizeWhole(const QVariant& Raw)
{
    // Int stays Int rather than being widened; anything else goes through toLongLong, so the text
    // "42" becomes the qint64 42 while "abc" comes back as it was.
    if (Is(Raw, QMetaType::LongLong) || Is(Raw, QMetaType::Int))
        return Raw;
    bool ok = false;
    const qint64 v = Raw.toLongLong(&ok);
    return ok ? QVariant(v) : Raw;
}

QVariant NormalizeFloat(const QVariant& Raw)
{
    if (Is(Raw, QMetaType::Double))
        return Raw;
    bool ok = false;
    const double v = Raw.toDouble(&ok);
    return ok ? QVariant(v) : Raw;
}

QVariant NormalizeBoolean(const QVariant& Raw)
{
    if (Is(Raw, QMetaType::Bool))
        return Raw;
    // Any number other than zero reads as true, e.g. 2 becomes true.
    if (IsNumber(Raw))
        return QVariant(Raw.toLongLong() != 0);
    // Text is trimmed and lower-cased, so " TRUE " reads true; words such as "yes" are not
    // accepted and the raw value comes back.
    const QString text = Raw.toString().trimmed().toLower();
    if (text == u"t" || text == u"true" || text == u"1")
        return QVariant(true);
    if (text == u"f" || text == u"false" || text == u"0")
        return QVariant(false);
    return Raw;
}

QVariant NormalizeDate(const QVariant& Raw)
{
    if (Is(Raw, QMetaType::QDate))
        return Raw;
    if (Is(Raw, QMetaType::QDateTime))
        return Raw.toDateTime().date();
    // SQLite keeps dates as "yyyy-MM-dd" text: read as a plain date, which needs no time
    // zone (going through a local date-time costs a time-zone lookup per value).
    const QString text = Raw.toString();
    // Only the first ten characters are parsed, so "2024-03-07 10:00:00" yields its date without
    // reading the time; text that fails this falls through to ParseDateTime.
    const QDate date = QDate::fromString(QStringView(text).left(10), Qt::ISODate);
    if (date.isValid())
        return date;
    const QDateTime dt = ParseDateTime(text);
    return dt.isValid() ? QVariant(dt.date()) : Raw;
}

QVariant NormalizeDateTime(const QVariant& Raw)
{
    if (Is(Raw, QMetaType::QDateTime))
        return Raw;
    // A plain date becomes the start of that day in local time.
    if (Is(Raw, QMetaType::QDate))
        return Raw.toDate().startOfDay();
    const QDateTime dt = ParseDateTime(Raw.toString());
    return dt.isValid() ? QVariant(dt) : Raw;
}

QVariant NormalizeTime(const QVariant& Raw)
{
    if (Is(Raw, QMetaType::QTime))
        return Raw;
    const QTime t = QTime::fromString(Raw.toString(), Qt::ISODateWithMs);
    return t.isValid() ? QVariant(t) : Raw;
}

QVariant NormalizeString(const QVariant& Raw)
{
    return Is(Raw, QMetaType::QString) ? Raw : QVariant(Raw.toString());
}

std::optional<QVariant> ConvertWhole(const QVariant& Value, TFieldType Type)
{
    bool ok = false;
    qint64 v = 0;
    // Text must be integer text, so "12.0" fails here, while the double 12.0 passes the check
    // below; 12.5 fails because it differs from its truncation 12. Booleans give 1 and 0.
    if (Is(Value, QMetaType::QString)) {
        v = Value.toString().trimmed().toLongLong(&ok);
    } else if (IsNumber(Value)) {
        const double d = Value.toDouble();
        ok = d == double(qint64(d));
        v = qint64(d);
    } else if (Is(Value, QMetaType::Bool)) {
        ok = true;
        v = Value.toBool() ? 1 : 0;
    }
    // 3000000000 is refused for ftInteger, which holds only 32 bits, but accepted for ftLargeint.
    if (!ok || (Type == ftInteger && (v < INT_MIN || v > INT_MAX)))
        return std::nullopt;
    return QVariant(v);
}

std::optional<QVariant> ConvertFloat(const QVariant& Value)
{
    bool ok = false;
    // Text is trimmed and read with "." as the decimal point, so "1,5" does not convert.
    const double v = Is(Value, QMetaType::QString) ? Value.toString().trimmed().toDouble(&ok)
                                                   : Value.toDouble(&ok);
    return ok ? std::optional<QVariant>(QVariant(v)) : std::nullopt;
}

// Booleans, dates and times convert as they are read, but must come out of it typed.
std::optional<QVariant> ConvertAsRead(const QVariant& Value, TFieldType Type,
                                      std::initializer_list<QMetaType::Type> Accepted)
{
    // Normalize returns an unconvertible value as it was, so the type check below decides: "yes"
    // for a boolean field stays a QString and yields nullopt.
    const QVariant v = Normalize(Value, Type);
    for (QMetaType::Type accepted : Accepted)
        if (Is(v, accepted))
            return v;
    return std::nullopt;
}

} // namespace

QString Text(const QVariant& Value)
{
    if (Value.isNull())
        return QString();
    switch (Value.metaType().id()) {
    case QMetaType::QDate:
        return IsoDate(Value.toDate());
    case QMetaType::QDateTime:
        return Value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case QMetaType::QTime:
        return Value.toTime().toString(QStringLiteral("HH:mm:ss"));
    case QMetaType::Bool:
        // Capitalized "True" and "False", unlike QVariant's own "true" and "false".
        return Value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
        return FloatText(Value.toDouble(), std::numeric_limits<double>::digits10);
    case QMetaType::Float:
        return FloatText(Value.toFloat(), std::numeric_limits<float>::digits10);
    default:
        return Value.toString();
    }
}

QVariant Normalize(const QVariant& Raw, TFieldType Type)
{
    // No value stays no value whatever the type; ftBlob and ftUnknown come back as they are.
    if (Raw.isNull())
        return QVariant();
    switch (Type) {
    case ftInteger:
    case ftLargeint:
        return NormalizeWhole(Raw);
    case ftFloat:
        return NormalizeFloat(Raw);
    case ftBoolean:
        return NormalizeBoolean(Raw);
    case ftDate:
        return NormalizeDate(Raw);
    case ftDateTime:
        return NormalizeDateTime(Raw);
    case ftTime:
        return NormalizeTime(Raw);
    case ftString:
        return NormalizeString(Raw);
    default:
        return Raw;
    }
}

std::optional<QVariant> Convert(const QVariant& Value, TFieldType Type)
{
    // The invalid QVariant goes inside the optional rather than being nullopt, so clearing a field
    // never counts as a failed conversion.
    if (Value.isNull())
        return QVariant();
    switch (Type) {
    case ftString:
        // Every value has a text form, so string fields accept anything.
        return QVariant(Value.toString());
    case ftInteger:
    case ftLargeint:
        return ConvertWhole(Value, Type);
    case ftFloat:
        return ConvertFloat(Value);
    case ftBoolean:
        return ConvertAsRead(Value, Type, {QMetaType::Bool});
    case ftDate:
    case ftDateTime:
    case ftTime:
        return ConvertAsRead(Value, Type,
                             {QMetaType::QDate, QMetaType::QDateTime, QMetaType::QTime});
    default:
        return Value;
    }
}

QDateTime ParseDateTime(const QString& Text)
{
    QDateTime result = QDateTime::fromString(Text, Qt::ISODateWithMs);
    if (!result.isValid())
        result = QDateTime::fromString(Text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!result.isValid()) {
        const QDate date = QDate::fromString(Text, Qt::ISODate);
        if (date.isValid())
            result = date.startOfDay();
    }
    return result;
}

bool IsNumber(const QVariant& Value)
{
    switch (Value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

bool SameValue(const QVariant& A, const QVariant& B)
{
    // Null on either side is unequal even when both are null; MatchesKey handles null keys before
    // it gets here.
    if (A.isNull() || B.isNull())
        return false;
    // Numbers compare as doubles, so the Int 3 equals the Double 3.0.
    if (IsNumber(A) && IsNumber(B))
        return A.toDouble() == B.toDouble();
    if (A.metaType() == B.metaType())
        return A == B;
    // Mixed types compare by text: the Int 7 and the string "7" are not both numbers, so they meet
    // here and match.
    return A.toString() == B.toString();
}

bool MatchesKey(const QVariant& Value, const QVariant& Key, TFieldType Type,
                Qt::CaseSensitivity Case, bool Partial)
{
    if (Key.isNull())
        return Value.isNull();
    if (Value.isNull())
        return false;
    // Compared by value only when the match is exact and case-sensitive on a non-text field; the
    // key is normalized first, so a key "42" matches a stored 42.
    if (Type != ftString && Case == Qt::CaseSensitive && !Partial)
        return SameValue(Value, Normalize(Key, Type));
    const QString text = Value.toString();
    const QString wanted = Key.toString();
    // Partial matches the start: "Ro" matches "Rome", and with Qt::CaseInsensitive "ro" does too.
    return Partial ? text.startsWith(wanted, Case) : text.compare(wanted, Case) == 0;
}

TFieldType TypeOf(int MetaType)
{
    // QChar counts as text, while the single-byte char types count as whole numbers.
    switch (MetaType) {
    case QMetaType::QString:
    case QMetaType::QChar:
        return ftString;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return ftInteger;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        return ftLargeint;
    case QMetaType::Double:
    case QMetaType::Float:
        return ftFloat;
    case QMetaType::Bool:
        return ftBoolean;
    case QMetaType::QDate:
        return ftDate;
    case QMetaType::QTime:
        return ftTime;
    case QMetaType::QDateTime:
        return ftDateTime;
    case QMetaType::QByteArray:
        return ftBlob;
    default:
        return ftUnknown;
    }
}

QString TypeName(TFieldType Type)
{
    switch (Type) {
    case ftString:
        return QStringLiteral("text");
    case ftInteger:
    case ftLargeint:
        return QStringLiteral("whole number");
    case ftFloat:
        return QStringLiteral("number");
    case ftBoolean:
        return QStringLiteral("true/false value");
    case ftDate:
        return QStringLiteral("date");
    case ftTime:
        return QStringLiteral("time");
    case ftDateTime:
        return QStringLiteral("date and time");
    case ftBlob:
        return QStringLiteral("binary value");
    case ftUnknown:
        break;
    }
    // ftUnknown, and any value outside the listed cases, is named "value".
    return QStringLiteral("value");
}

} // namespace ValueRules
