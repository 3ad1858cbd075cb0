#pragma once

#include "controls/TableSource.h"

class TDatabase;

// The combo box's table source on a TDatabase: each call runs one short-lived TQuery on the
// connection with the database's name and session name (the only things taken from it).
//
//     combo->LoadFromTable(TDatabaseSource(db), "cities", "name", {});
//     const QVariant code = combo->LoadCodiceFromTable(TDatabaseSource(db), "cities", "name",
//                                                      "code", {});
//
// Table and field names must be plain names (letters, digits, "_"): they are written into the
// SQL text, so anything else is refused before any SQL runs. The combo box's text is always a
// bound value. SqlText, when given, is the calling code's own query and runs unchanged.
class TDatabaseSource : public TTableSource
{
public:
    explicit TDatabaseSource(const TDatabase& Database);

    void ReadValues(const QString& TableName, const QString& FieldName, const QString& SqlText,
                    const std::function<void(const QString&)>& Row) const override;
    QVariant ReadMatch(const QString& TableName, const QString& MatchFieldName,
                       const QString& ReturnFieldName, const QString& SqlText,
                       const QString& Text) const override;

private:
    QString m_databaseName;
    QString m_sessionName;
};
