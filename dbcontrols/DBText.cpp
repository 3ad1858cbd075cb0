/*
 * Converts field values to and from the text a user edits, in the user's locale. FieldText writes
 * a value as text, SetFieldText reads text back into a field and throws UserError when it does not
 * parse, and IsValidChar filters keystrokes by field type.
 */
#include "dbcontrols/DBText.h"

#include "controls/EditRules.h"
#include "controls/Strcaps.h"
#include "data/DataSet.h"
#include "platform/error/UserError.h"

namespace DBText {

namespace {

QString LocaleDate(const QDate& Date)
{
    // The fields in the locale's order, as the date rule reads them back.
    const QString format = TStringCaps::UserLocale().dateFormat(QLocale::ShortFormat);
    // The order of the d, M and y letters in the short format sets the order of the parts; a
    // format lacking any of them falls back to day, month, year. Example: "M/d/yy" puts the month
    // first, so 7 March 2024 becomes 03, 07 and 2024 joined by the separator.
    qsizetype posDay = format.indexOf(u'd');
    qsizetype posMonth = format.indexOf(u'M');
    qsizetype posYear = format.indexOf(u'y');
    if (posDay < 0 || posMonth < 0 || posYear < 0) {
        posDay = 0;
        posMonth = 1;
        posYear = 2;
    }
    struct Part
    {
        qsizetype pos;
        QString text;
    };
    // Day and month are padded to two digits and the year to four, whatever widths the format
    // itself uses.
    Part parts[] = {{posDay, QStringLiteral("%1").arg(Date.day(), 2, 10, QChar(u'0'))},
                    {posMonth, QStringLiteral("%1").arg(Date.month(), 2, 10, QChar(u'0'))},
                    {posYear, QStringLiteral("%1").arg(Date.year(), 4, 10, QChar(u'0'))}};
    std::sort(std::begin(parts), std::end(parts),
              [](const Part& a, const Part& b) { return a.pos < b.pos; });
    const QChar separator = TStringCaps::DateSeparator();
    return parts[0].text + separator + parts[1].text + separator + parts[2].text;
}

QLocale NumberLocale()
{
    QLocale locale = TStringCaps::UserLocale();
    // Numbers are written without group separators, so 1234.5 comes out as "1234.5".
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

} // namespace

QString FieldText(const TField* Field)
{
    if (!Field || Field->IsNull())
        return QString();
    switch (Field->DataType()) {
    case ftDate:
        return LocaleDate(Field->AsDateTime().date());
    case ftDateTime: {
        const QDateTime value = Field->AsDateTime();
        const QString date = LocaleDate(value.date());
        // At midnight the date is shown alone.
        return value.time() == QTime(0, 0)
                   ? date
                   : date + u' ' + value.time().toString(QStringLiteral("HH:mm:ss"));
    }
    case ftFloat:
        // At most 15 significant digits.
        return NumberLocale().toString(Field->AsFloat(), 'g', 15);
    default:
        return Field->AsString();
    }
}

void SetFieldText(TField* Field, const QString& Text)
{
    // Empty text makes a non-string field null, while a string field gets an empty string.
    if (Text.isEmpty() && Field->DataType() != ftString) {
        Field->Clear();
        return;
    }
    const auto refuse = [&] {
        return UserError(QStringLiteral("\"%1\" is not a valid value for field \"%2\"")
                             .arg(Text, Field->FieldName()));
    };
    switch (Field->DataType()) {
    case ftDate:
    case ftDateTime: {
        const auto value = EditRules::LocaleDateTime(Text);
        if (!value)
            throw refuse();
        Field->SetAsDateTime(*value);
        return;
    }
    case ftFloat: {
        bool ok = false;
        const double value = NumberLocale().toDouble(Text.trimmed(), &ok);
        if (!ok)
            throw refuse();
        Field->SetAsFloat(value);
        return;
    }
    default:
        // Every other type, integers included, is set from the text as written.
        Field->SetAsString(Text);
        return;
    }
}

bool IsValidChar(const TField* Field, QChar Key)
{
    // Control characters such as Backspace are always let through.
    if (!Field || Key.unicode() < 32)
        return true;
    switch (Field->DataType()) {
    case ftInteger:
    case ftLargeint:
        return TStringCaps::IsDigit(Key) || Key == u'+' || Key == u'-';
    case ftFloat:
        return TStringCaps::IsDigit(Key) || Key == u'+' || Key == u'-' || Key == u'e' ||
               Key == u'E' || Key == TStringCaps::DecimalSeparator();
    default:
        return true;
    }
}

} // namespace DBText
