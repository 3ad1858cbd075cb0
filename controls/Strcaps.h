#pragma once

#include <QLocale>
#include <QObject>
#include <QString>
#include <optional>

// The text rules of the input controls: the case rules applied while the user types and the
// date typing aid. They know nothing of widgets, so they can be called on plain texts.
//
// Character classes are deliberately those of the plain POSIX locale: below U+0100 only the
// ASCII letters and digits count, so accented Latin-1 letters behave like punctuation. Case
// conversion touches only A-Z and a-z. The rules never change the length of a text.
class TStringCaps
{
    Q_GADGET

public:
    // Stored in forms by name; the numbers are fixed because older forms may hold them.
    enum CharFilterType
    {
        chDefault = 0,
        chFirstCap = 1,
        chFirstCapCong = 2,
        chOneCap = 3,
        chAllCaps = 4,
        chDate = 5,
        chNumber = 6,
        chDecimal = 7,
        chEMail = 8
    };
    Q_ENUM(CharFilterType)

    // Century prefix the date aid writes after the second separator.
    enum DateAgeType
    {
        dtCurrent = 0,
        dtNone = 1,
        dt1900 = 2,
        dt2000 = 3
    };
    Q_ENUM(DateAgeType)

    // The text after the rule; rules that are not case rules return the text unchanged.
    static QString Filter(const QString& Text, CharFilterType Rule);
    static QString FirstCapFilter(const QString& Text);
    static QString FirstCapCongFilter(const QString& Text);
    static QString OneCapFilter(const QString& Text);
    static QString AllCapsFilter(const QString& Text);

    // Date typing aid for one typed character. Positions are 0-based; SelEnd is the selection
    // start plus its length. Returns QChar(0) when the key is refused (the beep has sounded),
    // QChar(1) when the text has been completed here and both positions moved to its end (the
    // caller shows the text and discards the key), otherwise the key itself, which the caller
    // lets the control handle as usual.
    static QChar CharDateProcess(QChar Key, QString& Text, int& SelStart, int& SelEnd,
                                 DateAgeType DateAge);

    // The century digits written after the second separator ("" for dtNone).
    static QString CenturyPrefix(DateAgeType DateAge);

    // Character classes as described above.
    static bool IsLetter(QChar C);
    static bool IsDigit(QChar C);
    static bool IsUpper(QChar C);
    static bool IsLower(QChar C);
    static QChar ToUpper(QChar C);
    static QChar ToLower(QChar C);

    // The user's locale, read afresh at every call (the user may change it while we run),
    // and the separators taken from it.
    static QLocale UserLocale();
    static QChar DateSeparator();
    static QChar DecimalSeparator();
    // Tests pin the locale here; an empty value goes back to the system locale.
    static void SetLocaleOverride(std::optional<QLocale> Locale);
};

// The enumerations are used unqualified all over the library and the program.
using CharFilterType = TStringCaps::CharFilterType;
using DateAgeType = TStringCaps::DateAgeType;
using enum TStringCaps::CharFilterType;
using enum TStringCaps::DateAgeType;
