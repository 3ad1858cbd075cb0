#pragma once

#include <QChar>
#include <QString>

class TField;

// How the data-aware controls show a field as text and read typed text back: dates in the
// user's locale order with its separator (two-digit day and month, four-digit year, the ten
// characters the date rule checks), decimals with the locale's separator, everything else as
// the field gives it.
namespace DBText {

QString FieldText(const TField* Field);
// An empty text clears the field. Throws UserError naming the field when the text does not
// convert.
void SetFieldText(TField* Field, const QString& Text);
// Whether a typed character can belong to the field's value (digits and sign for numbers).
bool IsValidChar(const TField* Field, QChar Key);

} // namespace DBText
