#pragma once

// How the data layer turns values into text and text (or what a database hands back) into
// values of a field's type. Plain functions on Qt Core only, so that the data layer, the grid
// and the tests share one rule instead of copies kept equal by hand.

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <optional>

enum TFieldType
{
    ftUnknown,
    ftString,
    ftInteger,
    ftLargeint,
    ftFloat,
    ftBoolean,
    ftDate,
    ftTime,
    ftDateTime,
    ftBlob
};

namespace ValueRules {

// A value as the fields' AsString and the grid show it, locale-free: empty for no value,
// dates "yyyy-MM-dd", date-times "yyyy-MM-dd HH:mm:ss", times "HH:mm:ss", booleans "True" and
// "False", floating-point numbers with as many significant digits as their type keeps
// exactly (15 for double precision, 6 for single), with "." and no group separators.
QString Text(const QVariant& Value);

// A stored value as a value of Type, for reading; tolerant: a value that does not convert
// comes back as it is (SQLite keeps any value in any column, dates as text). No value stays
// no value (an invalid QVariant).
QVariant Normalize(const QVariant& Raw, TFieldType Type);

// A value to write into a field of Type, or nothing when it does not convert. Text is read
// locale-free and trimmed; whole-number types take only whole values, ftInteger only those
// of 32 bits. No value converts to no value.
std::optional<QVariant> Convert(const QVariant& Value, TFieldType Type);

// "yyyy-MM-ddTHH:mm:ss[.zzz]", "yyyy-MM-dd HH:mm:ss" or a plain "yyyy-MM-dd" (its midnight);
// an invalid QDateTime for anything else.
QDateTime ParseDateTime(const QString& Text);

bool IsNumber(const QVariant& Value);

// Equality of two values that may come in different types: numbers by value, otherwise by
// their text, so that a key held as a whole number on one side and as text on the other still
// matches. No value equals nothing, not even no value.
bool SameValue(const QVariant& A, const QVariant& B);

// Whether a stored value (read as a field of Type) matches a key searched for. No key matches
// only no value. Keys of text fields, and every key searched case-insensitively or as the
// start of the value, compare as text; the others by value, the key read as of Type.
bool MatchesKey(const QVariant& Value, const QVariant& Key, TFieldType Type,
                Qt::CaseSensitivity Case, bool Partial);

// The field type for a value of the Qt meta type MetaType (ftUnknown when none fits).
TFieldType TypeOf(int MetaType);

// The type as error texts name it ("whole number", "date").
QString TypeName(TFieldType Type);

} // namespace ValueRules
