#pragma once

#include "data/DataSet.h"

#include <QMap>
#include <QStringList>

// A dataset from SQL text written by the program. Values go in as named parameters
// (":name" in the text), never pasted into the text. Read-only.
class TQuery : public TDataSet
{
    Q_OBJECT

public:
    explicit TQuery(QObject* parent = nullptr);

    QString SQL() const { return m_sql; }
    // Only while closed.
    void SetSQL(const QString& Value);
    // The value bound to ":Name"; a parameter never set is bound as null.
    void SetParamValue(const QString& Name, const QVariant& Value);
    QVariant ParamValue(const QString& Name) const { return m_params.value(Name); }
    void ClearParams() { m_params.clear(); }

    // Runs a statement that returns no rows, with the parameters bound; returns how many rows
    // it changed. Throws UserError with the database's explanation.
    int ExecSQL();

    QString Description() const override;

protected:
    void PrepareOpen(QSqlQuery& Query) override;

private:
    void Bind(QSqlQuery& Query) const;

    QString m_sql;
    QMap<QString, QVariant> m_params;
};

// A table by name, in the order of its primary key (or of IndexFieldNames). Editable when it
// has a primary key: Post updates the record found by the key it had when read (so a changed
// key is stored too), or inserts it, with bound values, and reads the stored row back
// (defaults and generated keys included).
class TTable : public TDataSet
{
    Q_OBJECT

public:
    explicit TTable(QObject* parent = nullptr);

    QString TableName() const { return m_tableName; }
    // A plain name (optionally "schema.name"); checked when the table opens.
    void SetTableName(const QString& Value);
    // Field names separated by ";" giving the order of the records.
    QString IndexFieldNames() const { return m_indexFieldNames; }
    void SetIndexFieldNames(const QString& Value);
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool Value) { m_readOnly = Value; }
    // The primary key's fields, known once the table is open.
    QStringList KeyFieldNames() const { return m_keyNames; }

    bool CanModify() const override;
    QString Description() const override;

protected:
    void PrepareOpen(QSqlQuery& Query) override;
    void DescribeFields(const QSqlRecord& Record) override;
    QVariantList WriteRecord(bool Inserting, const QVariantList& Old, const QVariantList& Buffer,
                             const std::vector<bool>& Assigned) override;
    void DeleteRecord(const QVariantList& Old) override;
    void CheckCanModify() const override;

private:
    QString Quote(const QString& Name) const;

    QString m_tableName;
    QString m_indexFieldNames;
    bool m_readOnly = false;
    QStringList m_keyNames;
    QList<int> m_keyColumns;
};
