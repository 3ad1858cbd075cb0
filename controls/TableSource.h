#pragma once

#include <QString>
#include <QVariant>
#include <functional>

// What the combo box needs of a database to fill its list and look up a code: the values of
// one column and one matching value. The combo box keeps no connection and knows no SQL; the
// database half of the library supplies the implementation on a TDatabase
// (TDatabaseSource, DatabaseSource.h), so the plain controls build without Qt Sql.
class TTableSource
{
public:
    virtual ~TTableSource() = default;

    // Calls Row with the FieldName value of each row, as text, in the order of the answer to
    // SqlText when it is not empty, otherwise of the distinct values of FieldName in
    // TableName in ascending order. Throws UserError; rows delivered before stay delivered.
    virtual void ReadValues(const QString& TableName, const QString& FieldName,
                            const QString& SqlText,
                            const std::function<void(const QString&)>& Row) const = 0;

    // The ReturnFieldName value of the first row of TableName whose MatchFieldName equals Text
    // (Text is a bound value, never part of the SQL text), or of the first row of the answer to
    // SqlText when it is not empty; a null QVariant when there is no row. Throws UserError.
    virtual QVariant ReadMatch(const QString& TableName, const QString& MatchFieldName,
                               const QString& ReturnFieldName, const QString& SqlText,
                               const QString& Text) const = 0;
};
