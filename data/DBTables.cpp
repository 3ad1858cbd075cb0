/*
 * Implements the two concrete datasets over TDataSet's open and read steps. TQuery keeps SQL text
 * and named parameters, binds them when the dataset opens (PrepareOpen) and when ExecSQL runs a
 * statement on its own. TTable builds its SELECT from the table name and an order taken from
 * IndexFieldNames or the primary key. While opening, it records the key names, and DescribeFields
 * sets field types from SQLite declarations and turns the key names into column indexes.
 * WriteRecord and DeleteRecord use those indexes to build UPDATE, INSERT and DELETE statements
 * with positional bound values, so Open must run before any write.
 */
#include "data/DBTables.h"

#include "data/Database.h"
#include "data/SqlNames.h"
#include "platform/error/UserError.h"

#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlIndex>
#include <QSqlQuery>
#include <QSqlRecord>

// ---------------------------------------------------------------------------------------------
// TQuery

TQuery::TQuery(QObject* parent) : TDataSet(parent) {}

void TQuery::SetSQL(const QString& Value)
{
    // The text is only read when the query opens, so a change while open would leave the rows out
    // of step with SQL(); it throws instead.
    if (Active())
        throw UserError(
            QStringLiteral("Cannot change the text of %1 while it is open").arg(Description()));
    m_sql = Value;
}

void TQuery::SetParamValue(const QString& Name, const QVariant& Value)
{
    // The name is bound as ":" + Name, so only plain names are accepted; setting the same name
    // again replaces the earlier value.
    SqlNames::RequirePlainName(Name, QStringLiteral("parameter"));
    m_params.insert(Name, Value);
}

QString TQuery::Description() const
{
    // An unnamed query is called "the query" in every error text.
    return objectName().isEmpty() ? QStringLiteral("the query")
                                  : QStringLiteral("query \"%1\"").arg(objectName());
}

void TQuery::Bind(QSqlQuery& Query) const
{
    // Binds every stored parameter by name, after the statement has been prepared.
    for (auto it = m_params.cbegin(); it != m_params.cend(); ++it)
        Query.bindValue(u':' + it.key(), it.value());
}

void TQuery::PrepareOpen(QSqlQuery& Query)
{
    // Checked before prepare so that empty text gets its own message instead of a driver error.
    if (m_sql.trimmed().isEmpty())
        throw UserError(QStringLiteral("Cannot open %1: it has no SQL text").arg(Description()));
    if (!Query.prepare(m_sql))
        throw UserError(QStringLiteral("Cannot open %1: %2")
                            .arg(Description(), SqlNames::ErrorText(Query.lastError())));
    Bind(Query);
}

int TQuery::ExecSQL()
{
    if (m_sql.trimmed().isEmpty())
        throw UserError(QStringLiteral("Cannot run %1: it has no SQL text").arg(Description()));
    TDatabase& database = RequireDatabase();
    // Open datasets register with the database through AttachReader, with a callback that reads
    // all their rows; FinishReads is called before this statement runs on the shared connection.
    database.FinishReads();
    QSqlQuery query(database.Connection());
    if (!query.prepare(m_sql))
        throw UserError(QStringLiteral("Cannot run %1: %2")
                            .arg(Description(), SqlNames::ErrorText(query.lastError())));
    Bind(query);
    if (!query.exec())
        throw UserError(QStringLiteral("Cannot run %1: %2")
                            .arg(Description(), SqlNames::ErrorText(query.lastError())));
    // Read before finish(); QSqlQuery gives -1 when the driver cannot tell how many rows changed.
    const int changed = query.numRowsAffected();
    query.finish();
    return changed;
}

// ---------------------------------------------------------------------------------------------
// TTable

namespace {

// The field type a column declared in SQLite stands for. SQLite keeps any value in any
// column, so the declaration is the only place that says what a column holds; the rules
// follow SQLite's own reading of type names, with dates, times and booleans told apart.
void DeclaredType(const QString& Declared, TFieldType& Type, int& Size)
{
    // Worked through: "VARCHAR(40)" gives size 40 and base "varchar", so ftString; "BIGINT" gives
    // ftLargeint; "integer primary key" contains "int", so ftInteger; "DECIMAL(10,2)" gives size
    // 10 and ftFloat.
    const QString decl = Declared.trimmed().toLower();
    static const QRegularExpression length(QStringLiteral("\\(\\s*(\\d+)"));
    const QRegularExpressionMatch m = length.match(decl);
    // Only the first number in the parentheses counts; with no parentheses the size is 0.
    Size = m.hasMatch() ? m.captured(1).toInt() : 0;
    const QString base = decl.section(u'(', 0, 0).trimmed();
    // The exact date, time and boolean names are tested first; the substring tests after them
    // apply in order, so "int" wins over any later test.
    if (base == u"date")
        Type = ftDate;
    else if (base == u"datetime" || base.startsWith(u"timestamp"))
        Type = ftDateTime;
    else if (base == u"time")
        Type = ftTime;
    else if (base == u"bool" || base == u"boolean")
        Type = ftBoolean;
    else if (base.contains(u"int"))
        Type = base.contains(u"big") ? ftLargeint : ftInteger;
    else if (base.contains(u"char") || base.contains(u"clob") || base.contains(u"text"))
        Type = ftString;
    else if (base.contains(u"blob") || base.isEmpty())
        Type = base.isEmpty() ? ftString : ftBlob;
    else if (base.contains(u"real") || base.contains(u"floa") || base.contains(u"doub") ||
             base.contains(u"numeric") || base.contains(u"decimal"))
        Type = ftFloat;
    else
        Type = ftString;
}

} // namespace

TTable::TTable(QObject* parent) : TDataSet(parent) {}

void TTable::SetTableName(const QString& Value)
{
    // The name and the order are only read by PrepareOpen, so they may change only while the table
    // is closed.
    if (Active())
        throw UserError(QStringLiteral("Cannot change the table name of %1 while it is open")
                            .arg(Description()));
    m_tableName = Value;
}

void TTable::SetIndexFieldNames(const QString& Value)
{
    if (Active())
        throw UserError(
            QStringLiteral("Cannot change the order of %1 while it is open").arg(Description()));
    m_indexFieldNames = Value;
}

QString TTable::Description() const
{
    return QStringLiteral("table \"%1\"").arg(m_tableName);
}

bool TTable::CanModify() const
{
    // CheckCanModify's conditions plus Active. m_keyColumns is filled only by DescribeFields
    // during Open.
    return Active() && !m_readOnly && !m_keyColumns.isEmpty();
}

void TTable::CheckCanModify() const
{
    // Read-only is reported before a missing key.
    if (m_readOnly)
        throw UserError(QStringLiteral("%1 is read-only").arg(Description()));
    if (m_keyColumns.isEmpty())
        throw UserError(QStringLiteral("Records of %1 cannot be changed: it has no primary key")
                            .arg(Description()));
}

QString TTable::Quote(const QString& Name) const
{
    // Uses the driver's own identifier quoting, so the table's database must be findable by name.
    return RequireDatabase().Connection().driver()->escapeIdentifier(Name, QSqlDriver::FieldName);
}

void TTable::PrepareOpen(QSqlQuery& Query)
{
    if (m_tableName.isEmpty())
        throw UserError(QStringLiteral("Cannot open a table without a name"));
    // The table name and the order names are put into the SQL text unquoted, so each must pass the
    // name checks first.
    SqlNames::RequireTableName(m_tableName);
    const QStringList order = SqlNames::SplitFieldNames(m_indexFieldNames);
    for (const QString& name : order)
        SqlNames::RequirePlainName(name, QStringLiteral("field"));

    const QSqlDatabase db = RequireDatabase().Connection();
    // With no primary key, m_keyNames stays empty and CanModify is false for the whole opening.
    const QSqlIndex key = db.primaryIndex(m_tableName);
    m_keyNames.clear();
    m_keyColumns.clear();
    for (int i = 0; i < key.count(); ++i)
        m_keyNames.append(key.fieldName(i));

    // IndexFieldNames "name;province" gives "SELECT * FROM cities ORDER BY name, province". With
    // no order and key "id", the key names are quoted instead, giving ORDER BY "id" under SQLite.
    QString sql = QStringLiteral("SELECT * FROM ") + m_tableName;
    QStringList orderBy;
    if (!order.isEmpty())
        orderBy = order;
    else
        for (const QString& name : m_keyNames)
            orderBy.append(Quote(name));
    if (!orderBy.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + orderBy.join(QStringLiteral(", "));
    if (!Query.prepare(sql))
        throw UserError(QStringLiteral("Cannot open %1: %2")
                            .arg(Description(), SqlNames::ErrorText(Query.lastError())));
}

void TTable::DescribeFields(const QSqlRecord& Record)
{
    TDataSet::DescribeFields(Record);
    const QSqlDatabase db = RequireDatabase().Connection();
    if (db.driverName() == QLatin1String("QSQLITE")) {
        const QStringList parts = m_tableName.split(u'.');
        const QString pragma =
            parts.size() == 2 ? QStringLiteral("PRAGMA %1.table_info(%2)").arg(parts[0], parts[1])
                              : QStringLiteral("PRAGMA table_info(%1)").arg(m_tableName);
        QSqlQuery info(db);
        if (info.exec(pragma)) {
            while (info.next()) {
                TField* field = FindField(info.value(1).toString());
                if (!field || field->FieldKind() != fkData)
                    continue;
                TFieldType type = ftUnknown;
                int size = 0;
                DeclaredType(info.value(2).toString(), type, size);
                SetFieldType(field, type, size);
            }
        }
        info.finish();
    }
    // The key columns' indexes in the answer are what WriteRecord and DeleteRecord use to take key
    // values from Old. A key missing from the answer throws here, and Open then drops the query
    // and the data fields.
    for (const QString& name : m_keyNames) {
        TField* field = FindField(name);
        if (!field)
            throw UserError(
                QStringLiteral("The key field \"%1\" is missing from %2").arg(name, Description()));
        m_keyColumns.append(Record.indexOf(field->FieldName()));
    }
}

QVariantList TTable::WriteRecord(bool Inserting, const QVariantList& Old,
                                 const QVariantList& Buffer, const std::vector<bool>& Assigned)
{
    // Refuses a read-only or keyless table before any SQL is built.
    CheckCanModify();
    QStringList columns;
    QVariantList values;
    // Only fields assigned in the edit buffer are written, so the others keep their stored values
    // or database defaults.
    for (qsizetype i = 0; i < Buffer.size(); ++i) {
        if (!Assigned[size_t(i)])
            continue;
        columns.append(Quote(ColumnName(i)));
        values.append(Buffer[i]);
    }
    QString sql;
    if (Inserting) {
        // An insert with nothing assigned becomes "INSERT INTO t DEFAULT VALUES"; with two fields
        // it becomes "INSERT INTO t ("a", "b") VALUES (?, ?)".
        if (columns.isEmpty())
            sql = QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(m_tableName);
        else
            sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                      .arg(m_tableName, columns.join(QStringLiteral(", ")),
                           QStringList(columns.size(), QStringLiteral("?"))
                               .join(QStringLiteral(", ")));
    } else {
        // An update with nothing assigned runs no statement and keeps the row as it was read.
        if (columns.isEmpty())
            return Old;
        QStringList sets;
        for (const QString& column : columns)
            sets.append(column + QStringLiteral(" = ?"));
        QStringList where;
        // Key values come from Old, the row as read. Changing id 5 to 7 gives "UPDATE t SET "id" =
        // ? WHERE "id" = ?" bound with 7, then 5.
        for (int key : m_keyColumns) {
            where.append(Quote(ColumnName(key)) + QStringLiteral(" = ?"));
            values.append(Old[key]);
        }
        sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                  .arg(m_tableName, sets.join(QStringLiteral(", ")),
                       where.join(QStringLiteral(" AND ")));
    }
    // The stored row comes back in the same statement: defaults, generated keys and the
    // database's own conversions are what the dataset shows from now on.
    sql += QStringLiteral(" RETURNING *");

    TDatabase& database = RequireDatabase();
    QSqlQuery query(database.Connection());
    query.setForwardOnly(true);
    const auto fail = [&](const QSqlError& error) {
        return UserError(
            QStringLiteral("Cannot save the record of %1: %2")
                .arg(Description(), SqlNames::ErrorText(error, database.Params().Password)));
    };
    if (!query.prepare(sql))
        throw fail(query.lastError());
    // Positional binding: the SET or INSERT values come first, followed by the key values, which
    // matches the order of the placeholders.
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw fail(query.lastError());
    QVariantList stored;
    // Only the first returned row is kept as the stored record.
    if (query.next()) {
        const int count = query.record().count();
        for (int i = 0; i < count; ++i)
            stored.append(query.value(i));
    }
    // Reading the answer to its end completes the statement, which is what commits it.
    while (query.next()) {
    }
    // An error met while draining the answer shows only here, so it is read before finish().
    const QSqlError error = query.lastError();
    query.finish();
    if (error.isValid() && error.type() != QSqlError::NoError)
        throw fail(error);
    // An UPDATE that matched no row returns nothing, which means that no row has the old key any
    // more. An empty answer to an INSERT is not treated as an error.
    if (stored.isEmpty() && !Inserting)
        throw UserError(QStringLiteral("Cannot save the record of %1: it is no longer there "
                                       "(deleted by someone else?)")
                            .arg(Description()));
    return stored;
}

void TTable::DeleteRecord(const QVariantList& Old)
{
    CheckCanModify();
    QStringList where;
    QVariantList values;
    for (int key : m_keyColumns) {
        where.append(Quote(ColumnName(key)) + QStringLiteral(" = ?"));
        values.append(Old[key]);
    }
    TDatabase& database = RequireDatabase();
    QSqlQuery query(database.Connection());
    const QString sql = QStringLiteral("DELETE FROM %1 WHERE %2")
                            .arg(m_tableName, where.join(QStringLiteral(" AND ")));
    const auto fail = [&](const QSqlError& error) {
        return UserError(
            QStringLiteral("Cannot delete the record of %1: %2")
                .arg(Description(), SqlNames::ErrorText(error, database.Params().Password)));
    };
    if (!query.prepare(sql))
        throw fail(query.lastError());
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw fail(query.lastError());
    // Only exactly zero counts as a missing row; -1 (count unknown) passes.
    const int deleted = query.numRowsAffected();
    query.finish();
    if (deleted == 0)
        throw UserError(QStringLiteral("Cannot delete the record of %1: it is no longer there")
                            .arg(Description()));
}
