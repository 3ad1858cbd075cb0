/*
 * Reads lookup values for the combo box through a new TQuery per call, on the database and session
 * names copied at construction. Each read either builds its SQL from checked plain names or runs
 * the caller's SqlText as given. ReadValues passes each row's text to the callback, and ReadMatch
 * returns one value.
 */
#include "dbcontrols/DatabaseSource.h"

#include "data/DBTables.h"
#include "data/Database.h"
#include "data/SqlNames.h"

TDatabaseSource::TDatabaseSource(const TDatabase& Database)
    : m_databaseName(Database.DatabaseName()), m_sessionName(Database.SessionName())
{
}

void TDatabaseSource::ReadValues(const QString& TableName, const QString& FieldName,
                                 const QString& SqlText,
                                 const std::function<void(const QString&)>& Row) const
{
    TQuery query;
    query.SetDatabaseName(m_databaseName);
    query.SetSessionName(m_sessionName);
    if (SqlText.isEmpty()) {
        SqlNames::RequireTableName(TableName);
        SqlNames::RequirePlainName(FieldName, QStringLiteral("field"));
        // The distinct, ordered select gives each value once, in order: rows Rome, Milan, Rome
        // reach Row as Milan, then Rome.
        query.SetSQL(
            QStringLiteral("select distinct %1 from %2 order by %1").arg(FieldName, TableName));
    } else {
        query.SetSQL(SqlText);
    }
    query.Open();
    // The column is found by FieldName even for the caller's SqlText, so that query must return a
    // column with this name.
    const TField* field = query.FieldByName(FieldName);
    for (; !query.Eof(); query.Next())
        Row(field->AsString());
}

QVariant TDatabaseSource::ReadMatch(const QString& TableName, const QString& MatchFieldName,
                                    const QString& ReturnFieldName, const QString& SqlText,
                                    const QString& Text) const
{
    TQuery query;
    query.SetDatabaseName(m_databaseName);
    query.SetSessionName(m_sessionName);
    if (SqlText.isEmpty()) {
        SqlNames::RequireTableName(TableName);
        SqlNames::RequirePlainName(MatchFieldName, QStringLiteral("field"));
        SqlNames::RequirePlainName(ReturnFieldName, QStringLiteral("field"));
        query.SetSQL(QStringLiteral("select %1 from %2 where %3 = :Text")
                         .arg(ReturnFieldName, TableName, MatchFieldName));
        // Only the typed text is bound as a parameter; the names are written into the SQL after
        // the checks above.
        query.SetParamValue(QStringLiteral("Text"), Text);
    } else {
        query.SetSQL(SqlText);
    }
    query.Open();
    const TField* field = query.FieldByName(ReturnFieldName);
    // With no row the result is a null QVariant, and with several rows it is the first one read.
    return query.Eof() ? QVariant() : field->AsVariant();
}
