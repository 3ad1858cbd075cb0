/*
 * Gives typed access to one column of a dataset's current record. Reads go through the dataset's
 * CurrentValue and are converted with ValueRules, with null read as 0, false or an invalid date.
 * Writes pass through the dataset's WriteField, which converts the value by the field's type and
 * stores it in the edit buffer. A lookup field has no column of its own: its type and size follow
 * the lookup dataset's result field, and its value comes from matching key fields against that
 * dataset's rows.
 */
#include "data/Field.h"

#include "data/DataSet.h"
#include "data/SqlNames.h"
#include "platform/error/UserError.h"

namespace {

QString Quoted(const QVariant& Value)
{
    return u'"' + Value.toString() + u'"';
}

} // namespace

TField::TField(TDataSet* DataSet, QString FieldName, TFieldKind Kind)
    : m_dataSet(DataSet), m_fieldName(std::move(FieldName)), m_kind(Kind)
{
}

TFieldType TField::DataType() const
{
    // A lookup field takes its type from the lookup dataset's result field while that dataset is
    // open; otherwise it reads as a string.
    if (m_kind == fkLookup) {
        if (m_lookupDataSet && m_lookupDataSet->Active())
            if (const TField* result = m_lookupDataSet->FindField(m_lookupResultField))
                return result->DataType();
        return ftString;
    }
    return m_dataType;
}

int TField::Size() const
{
    // As with the type, the size follows the result field only while the lookup dataset is open.
    if (m_kind == fkLookup) {
        if (m_lookupDataSet && m_lookupDataSet->Active())
            if (const TField* result = m_lookupDataSet->FindField(m_lookupResultField))
                return result->Size();
        return UnknownStringSize;
    }
    return m_size;
}

int TField::Index() const
{
    const QList<TField*> fields = m_dataSet->FieldList();
    // indexOf gives -1 when the dataset's field list does not hold this field.
    return int(fields.indexOf(const_cast<TField*>(this)));
}

bool TField::ReadOnly() const
{
    return m_kind == fkLookup;
}

QVariant TField::AsVariant() const
{
    return m_dataSet->CurrentValue(this);
}

QString TField::AsString() const
{
    return ValueRules::Text(AsVariant());
}

int TField::AsInteger() const
{
    // Null reads as 0, as in AsLargeInt, whose errors pass through unchanged.
    return int(AsLargeInt());
}

QString TField::ValueError(const QString& Expected, const QVariant& Value) const
{
    return QStringLiteral("%1 is not %2 (field \"%3\" of %4)")
        .arg(Quoted(Value), Expected, m_fieldName, m_dataSet->Description());
}

qint64 TField::AsLargeInt() const
{
    const QVariant value = AsVariant();
    if (value.isNull())
        return 0;
    bool ok = false;
    // Text that is not a whole number, such as "12a", fails here and throws a message naming the
    // field.
    const qint64 result = value.toLongLong(&ok);
    if (!ok)
        throw UserError(ValueError(QStringLiteral("a whole number"), value));
    return result;
}

double TField::AsFloat() const
{
    const QVariant value = AsVariant();
    if (value.isNull())
        return 0;
    bool ok = false;
    const double result = value.toDouble(&ok);
    if (!ok)
        throw UserError(ValueError(QStringLiteral("a number"), value));
    return result;
}

bool TField::AsBoolean() const
{
    const QVariant value = AsVariant();
    // A text field that holds "F" or "f" means false, as in a boolean field: to QVariant any
    // text but "", "0" and "false" would be true.
    const QVariant read = ValueRules::Normalize(value, ftBoolean);
    // When normalizing gives a bool, that bool is used; otherwise any non-null value goes by
    // QVariant's own toBool.
    if (read.metaType().id() == QMetaType::Bool)
        return read.toBool();
    return !value.isNull() && value.toBool();
}

QDateTime TField::AsDateTime() const
{
    const QVariant value = AsVariant();
    if (value.isNull())
        return QDateTime();
    // A date alone becomes the start of that day; any other value is parsed as text, and text that
    // does not parse throws.
    if (value.metaType().id() == QMetaType::QDate)
        return value.toDate().startOfDay();
    if (value.metaType().id() == QMetaType::QDateTime)
        return value.toDateTime();
    const QDateTime result = ValueRules::ParseDateTime(value.toString());
    if (!result.isValid())
        throw UserError(ValueError(QStringLiteral("a date"), value));
    return result;
}

bool TField::IsNull() const
{
    return AsVariant().isNull();
}

QVariant TField::Normalize(const QVariant& Raw) const
{
    return ValueRules::Normalize(Raw, DataType());
}

QVariant TField::Convert(const QVariant& Value) const
{
    if (const std::optional<QVariant> converted = ValueRules::Convert(Value, DataType()))
        return *converted;
    throw UserError(QStringLiteral("%1 is not a valid %2 for field \"%3\" of %4")
                        .arg(Quoted(Value), ValueRules::TypeName(DataType()), m_fieldName,
                             m_dataSet->Description()));
}

void TField::SetAsVariant(const QVariant& Value)
{
    m_dataSet->WriteField(this, Value);
}

void TField::SetAsString(const QString& Value)
{
    // An empty text is no value, as in an emptied edit.
    if (Value.isEmpty() && DataType() != ftString)
        SetAsVariant(QVariant());
    else
        SetAsVariant(QVariant(Value));
}

void TField::SetAsInteger(qint64 Value)
{
    SetAsVariant(QVariant(Value));
}

void TField::SetAsFloat(double Value)
{
    SetAsVariant(QVariant(Value));
}

void TField::SetAsBoolean(bool Value)
{
    SetAsVariant(QVariant(Value));
}

void TField::SetAsDateTime(const QDateTime& Value)
{
    // Date fields keep only the date part, so the time of day is dropped.
    if (DataType() == ftDate)
        SetAsVariant(QVariant(Value.date()));
    else
        SetAsVariant(QVariant(Value));
}

void TField::Clear()
{
    SetAsVariant(QVariant());
}

QVariant TField::LookupValueAt(int RecNo) const
{
    TDataSet* lookup = m_lookupDataSet;
    if (!lookup || !lookup->Active())
        return QVariant();
    // Key values of this record are collected in the order of KeyFields; a null key means no
    // match, so the lookup reads as null.
    QVariantList values;
    for (const QString& key : SqlNames::SplitFieldNames(m_keyFields)) {
        const QVariant value = m_dataSet->FieldValueAt(RecNo, m_dataSet->FieldByName(key));
        if (value.isNull())
            return QVariant();
        values.append(value);
    }
    // Lookup key fields pair with KeyFields by position: the k-th key value is compared with the
    // k-th lookup field.
    QList<const TField*> lookupFields;
    for (const QString& key : SqlNames::SplitFieldNames(m_lookupKeyFields))
        lookupFields.append(lookup->FieldByName(key));
    const TField* result = lookup->FieldByName(m_lookupResultField);
    // All rows are fetched first, so the search covers the whole lookup dataset and not only the
    // rows read so far.
    lookup->FetchAll();
    // Rows are numbered from 1 and the first match wins. For example, with two rows whose key is
    // 7, the result comes from the lower row; if no row matches, the result is null.
    for (int r = 1; r <= lookup->FetchedCount(); ++r) {
        bool match = true;
        for (qsizetype k = 0; k < lookupFields.size() && match; ++k)
            match = ValueRules::SameValue(lookup->FieldValueAt(r, lookupFields[k]), values[k]);
        if (match)
            return lookup->FieldValueAt(r, result);
    }
    return QVariant();
}
