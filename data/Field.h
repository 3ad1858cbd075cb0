#pragma once

#include "data/ValueRules.h"

#include <QPointer>
#include <QString>
#include <QVariant>

class TDataSet;

enum TFieldKind
{
    fkData,
    fkLookup
};

// One column of a dataset (or a lookup into another dataset). Reads and writes the current
// record of its dataset. Text conversions are locale-free (ValueRules: dates "yyyy-MM-dd",
// numbers with "."); showing a value in the user's locale is the controls' business.
class TField
{
public:
    QString FieldName() const { return m_fieldName; }
    TFieldType DataType() const;
    // Characters of a string field (the declared length; 8192 when the database does not
    // say); 0 for other types.
    int Size() const;
    TFieldKind FieldKind() const { return m_kind; }
    // Position among the dataset's fields, from 0.
    int Index() const;
    TDataSet* DataSet() const { return m_dataSet; }

    QString DisplayLabel() const { return m_displayLabel.isEmpty() ? m_fieldName : m_displayLabel; }
    void SetDisplayLabel(const QString& Value) { m_displayLabel = Value; }
    bool Visible() const { return m_visible; }
    void SetVisible(bool Value) { m_visible = Value; }
    // Lookup fields cannot be written through the field (write their key fields instead). Data
    // fields can, a table's key columns included: a changed key is written to the record
    // found by the key it had.
    bool ReadOnly() const;

    // The lookup definition of a lookup field (empty for data fields).
    TDataSet* LookupDataSet() const { return m_lookupDataSet; }
    QString KeyFields() const { return m_keyFields; }
    QString LookupKeyFields() const { return m_lookupKeyFields; }
    QString LookupResultField() const { return m_lookupResultField; }

    // The value in the current record; an invalid QVariant when null or without a record.
    QVariant AsVariant() const;
    QString AsString() const;
    int AsInteger() const;
    qint64 AsLargeInt() const;
    double AsFloat() const;
    bool AsBoolean() const;
    QDateTime AsDateTime() const;
    bool IsNull() const;

    // Writes into the edit buffer; throws UserError outside edit or insert state, for a
    // read-only field, or for a value that does not convert to the field's type.
    void SetAsVariant(const QVariant& Value);
    void SetAsString(const QString& Value);
    void SetAsInteger(qint64 Value);
    void SetAsFloat(double Value);
    void SetAsBoolean(bool Value);
    void SetAsDateTime(const QDateTime& Value);
    void Clear();

    // The value converted to this field's type; throws UserError naming field and value.
    QVariant Convert(const QVariant& Value) const;
    // A stored value as this field's type, for reading (tolerant: SQLite keeps dates as text).
    QVariant Normalize(const QVariant& Raw) const;

    // A string field whose length the database does not tell.
    static constexpr int UnknownStringSize = 8192;

private:
    friend class TDataSet;
    TField(TDataSet* DataSet, QString FieldName, TFieldKind Kind);

    // A lookup field's value in record RecNo of its dataset: the result field of the first
    // record of the lookup dataset whose keys match.
    QVariant LookupValueAt(int RecNo) const;
    QString ValueError(const QString& Expected, const QVariant& Value) const;

    TDataSet* m_dataSet;
    QString m_fieldName;
    TFieldKind m_kind;
    TFieldType m_dataType = ftUnknown;
    int m_size = 0;
    int m_column = -1; // data fields: column in the stored rows
    QString m_displayLabel;
    bool m_visible = true;
    QPointer<TDataSet> m_lookupDataSet;
    QString m_keyFields;
    QString m_lookupKeyFields;
    QString m_lookupResultField;
};
