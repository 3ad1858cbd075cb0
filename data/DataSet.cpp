// TDataSet's opening, reading, moving and fields; editing is in DataSetEditing.cpp.

#include "data/DataSet.h"

#include "data/Database.h"
#include "data/SqlNames.h"
#include "platform/error/UserError.h"

#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

// Starting at the default session lets a dataset with only DatabaseName set still find its
// database.
TDataSet::TDataSet(QObject* parent)
    : QObject(parent), m_sessionName(TDatabase::DefaultSessionName())
{
}

TDataSet::~TDataSet()
{
    // Destroyed with open results: drop them quietly, the connection may already be gone.
    FinishQuery();
    // Drops the BeforeDisconnect connection that Open made.
    QObject::disconnect(m_databaseClosing);
}

void TDataSet::SetDatabaseName(const QString& Value)
{
    if (Active())
        throw UserError(
            QStringLiteral("Cannot change the database of %1 while it is open").arg(Description()));
    m_databaseName = Value;
}

void TDataSet::SetSessionName(const QString& Value)
{
    if (Active())
        throw UserError(
            QStringLiteral("Cannot change the session of %1 while it is open").arg(Description()));
    // An empty name falls back to the default, so SessionName() is never empty.
    m_sessionName = Value.isEmpty() ? TDatabase::DefaultSessionName() : Value;
}

void TDataSet::SetDatabase(const TDatabase& Database)
{
    // Only the names are copied; the database is found by name again at each Open.
    SetDatabaseName(Database.DatabaseName());
    SetSessionName(Database.SessionName());
}

TDatabase& TDataSet::RequireDatabase() const
{
    return TDatabase::Require(m_databaseName, m_sessionName);
}

QString TDataSet::Description() const
{
    return objectName().isEmpty() ? QStringLiteral("the dataset")
                                  : QStringLiteral("dataset \"%1\"").arg(objectName());
}

void TDataSet::CheckActive() const
{
    if (!Active())
        throw UserError(QStringLiteral("%1 is not open").arg(Description()));
}

void TDataSet::SetFieldType(TField* Field, TFieldType Type, int Size)
{
    Field->m_dataType = Type;
    // Only strings keep a size. A string with size 40 keeps 40, a string with size 0 gets
    // TField::UnknownStringSize, and any other type gets 0.
    Field->m_size = Type == ftString ? (Size > 0 ? Size : TField::UnknownStringSize) : 0;
}

void TDataSet::DescribeFields(const QSqlRecord& Record)
{
    for (TField* field : DataFields()) {
        const QSqlField column = Record.field(field->m_column);
        // m_column is the field's index in the answer, set in CreateDataFields.
        SetFieldType(field, ValueRules::TypeOf(column.metaType().id()), column.length());
    }
}

QList<TField*> TDataSet::DataFields() const
{
    QList<TField*> result;
    for (const auto& field : m_fields)
        if (field->m_kind == fkData)
            result.append(field.get());
    return result;
}

std::unique_ptr<QSqlQuery> TDataSet::RunOpenQuery(TDatabase& Database)
{
    auto query = std::make_unique<QSqlQuery>(Database.Connection());
    // SQLite hands rows over one by one and keeps several statements of a connection reading
    // at once. The PostgreSQL driver reads forward-only results row by row too, but then lets
    // only one statement per connection read, which datasets sharing a connection cannot
    // live with; its ordinary results arrive whole, and are copied from there as reached.
    query->setForwardOnly(Database.DriverName() == QLatin1String("QSQLITE"));
    PrepareOpen(*query);
    if (!query->exec())
        throw UserError(QStringLiteral("Cannot open %1: %2")
                            .arg(Description(), SqlNames::ErrorText(query->lastError(),
                                                                    Database.Params().Password)));
    return query;
}

// Data fields first, in the order of the answer; lookup fields keep their place after.
void TDataSet::CreateDataFields(const QSqlRecord& Record)
{
    // Data field i gets column i, so the first m_columns entries of m_fields line up with the
    // answer's columns; ColumnName(Column) relies on this.
    std::vector<std::unique_ptr<TField>> fields;
    for (int i = 0; i < Record.count(); ++i) {
        std::unique_ptr<TField> field(new TField(this, Record.fieldName(i), fkData));
        field->m_column = i;
        fields.push_back(std::move(field));
    }
    for (auto& field : m_fields)
        if (field->m_kind == fkLookup)
            fields.push_back(std::move(field));
    m_fields = std::move(fields);
    m_columns = Record.count();
}

void TDataSet::Open()
{
    if (Active())
        return;
    TDatabase& database = RequireDatabase();
    std::unique_ptr<QSqlQuery> query = RunOpenQuery(database);
    const QSqlRecord record = query->record();
    CreateDataFields(record);
    // Stored before DescribeFields, which may use them. If it throws, the catch drops the query
    // and the new data fields, and the state is still dsInactive.
    m_query = std::move(query);
    m_database = &database;
    try {
        DescribeFields(record);
    } catch (...) {
        FinishQuery();
        DropDataFields();
        throw;
    }
    // Lets the database read this dataset's remaining rows through the callback, and close it
    // before disconnecting.
    database.AttachReader(this, [this] { FetchAll(); });
    m_databaseClosing = connect(&database, &TDatabase::BeforeDisconnect, this, &TDataSet::Close);

    m_rows.clear();
    m_rows.setColumns(m_columns);
    m_bof = true;
    // The first row is read at once, so Eof is already true for an empty answer.
    m_eof = !FetchRow();
    m_current = m_rows.isEmpty() ? -1 : 0;
    SetState(dsBrowse);
    Q_EMIT ActiveChanged();
    NotifyDataSetChanged();
    Q_EMIT AfterOpen();
}

void TDataSet::Close()
{
    if (!Active())
        return;
    // An unposted record is discarded, not written.
    if (Editing())
        Cancel();
    Q_EMIT BeforeClose();
    FinishQuery();
    QObject::disconnect(m_databaseClosing);
    m_database = nullptr;
    m_forwardWalk = false;
    m_rows.clear();
    m_current = -1;
    m_bof = m_eof = true;
    DropDataFields();
    m_columns = 0;
    SetState(dsInactive);
    Q_EMIT ActiveChanged();
    NotifyDataSetChanged();
    Q_EMIT AfterClose();
}

// Data fields belong to one opening; lookup fields stay defined.
void TDataSet::DropDataFields()
{
    // Lookup fields survive, so AddLookupField need not be called again after reopening.
    std::erase_if(m_fields, [](const auto& f) { return f->m_kind == fkData; });
}

void TDataSet::Refresh()
{
    CheckActive();
    CheckBrowseMode();
    // With no current record RecNo is 0, and ReadAgain stays on the first record.
    ReadAgain(RecNo());
}

void TDataSet::BeginForwardWalk()
{
    CheckActive();
    CheckBrowseMode();
    // CheckBrowseMode posts or cancels a pending edit before the walk starts.
    m_forwardWalk = true;
}

void TDataSet::EndForwardWalk()
{
    if (!m_forwardWalk)
        return;
    m_forwardWalk = false;
    // If no row was let go, the kept rows are still complete and the cursor stays.
    if (Active() && m_rows.dropped() > 0)
        ReadAgain(1);
}

void TDataSet::ReadAgain(int RecNo)
{
    // Close and Open emit nothing while blocked; controls get one ActiveChanged and one
    // DataSetChanged at the end. If fewer rows come back, MoveBy stops at the last one: RecNo 5
    // with 3 rows lands on record 3.
    QSignalBlocker quiet(this);
    Close();
    Open();
    if (RecNo > 1)
        MoveBy(RecNo - 1);
    // Replaces the flags set by MoveBy: both are true only when there are no rows.
    m_bof = m_eof = m_rows.isEmpty();
    quiet.unblock();
    Q_EMIT ActiveChanged();
    NotifyDataSetChanged();
}

bool TDataSet::FetchRow()
{
    if (!m_query)
        return false;
    // At the end of the answer, or on an error, the query is finished so CanFetchMore turns false
    // and the reader is detached; an error then throws.
    if (!m_query->next()) {
        const QSqlError error = m_query->lastError();
        FinishQuery();
        if (error.isValid() && error.type() != QSqlError::NoError)
            throw UserError(QStringLiteral("Cannot read %1: %2")
                                .arg(Description(), SqlNames::ErrorText(error)));
        return false;
    }
    // The new row is filled column by column from the answer's current row.
    m_rows.appendWith([this](int Column) { return m_query->value(Column); });
    return true;
}

void TDataSet::FinishQuery()
{
    if (m_query) {
        m_query->finish();
        m_query.reset();
    }
    // Runs whenever a database is set, even when the query is already gone.
    if (m_database)
        m_database->DetachReader(this);
}

bool TDataSet::CanFetchMore() const
{
    return m_query != nullptr;
}

int TDataSet::FetchMore(int Count)
{
    int fetched = 0;
    while (fetched < Count && FetchRow())
        ++fetched;
    return fetched;
}

void TDataSet::FetchAll()
{
    while (FetchRow()) {
    }
}

void TDataSet::SetState(TDataSetState Value)
{
    if (m_state == Value)
        return;
    m_state = Value;
    Q_EMIT StateChanged();
}

void TDataSet::Scrolled()
{
    // AfterScroll is still emitted while controls are disabled; only DataSetScrolled is held back.
    if (m_disableCount == 0)
        Q_EMIT DataSetScrolled();
    Q_EMIT AfterScroll();
}

void TDataSet::NotifyDataSetChanged()
{
    if (m_disableCount == 0)
        Q_EMIT DataSetChanged();
}

void TDataSet::DisableControls()
{
    ++m_disableCount;
}

void TDataSet::EnableControls()
{
    // Only the call that brings the count back to zero refreshes the controls; extra calls at zero
    // do nothing.
    if (m_disableCount > 0 && --m_disableCount == 0)
        Q_EMIT DataSetChanged();
}

void TDataSet::First()
{
    CheckActive();
    CheckBrowseMode();
    m_current = m_rows.isEmpty() ? -1 : 0;
    m_bof = true;
    m_eof = m_rows.isEmpty();
    Scrolled();
}

void TDataSet::Last()
{
    CheckActive();
    CheckBrowseMode();
    // Reads every row. On an empty dataset m_current becomes -1 and Bof stays true.
    FetchAll();
    m_current = int(m_rows.size()) - 1;
    m_eof = true;
    m_bof = m_rows.isEmpty();
    Scrolled();
}

void TDataSet::Next()
{
    CheckActive();
    CheckBrowseMode();
    // Moves within the kept rows, or reads one more row. At the end the cursor stays put and Eof
    // turns true.
    if (m_current + 1 < m_rows.size() || FetchRow()) {
        ++m_current;
        m_bof = false;
        m_eof = false;
        // During a forward walk, rows before the new current one are let go.
        if (m_forwardWalk)
            m_rows.dropBefore(m_current);
    } else {
        m_eof = true;
    }
    Scrolled();
}

void TDataSet::Prior()
{
    CheckActive();
    CheckBrowseMode();
    // On the first record Prior only sets Bof.
    if (m_current > 0) {
        --m_current;
        m_bof = false;
        m_eof = false;
    } else {
        m_bof = true;
    }
    Scrolled();
}

int TDataSet::MoveBy(int Distance)
{
    CheckActive();
    CheckBrowseMode();
    const int start = m_current;
    // Nothing to move over: both flags turn true and 0 is returned.
    if (m_rows.isEmpty() && !FetchRow()) {
        m_bof = m_eof = true;
        Scrolled();
        return 0;
    }
    if (Distance > 0) {
        // From index 2, Distance 10 with 5 rows: the target is 12 and rows are read until none
        // remain, so Eof is true, the index becomes 4 and the result is 2.
        int target = m_current + Distance;
        while (target >= m_rows.size() && FetchRow()) {
        }
        m_eof = target >= m_rows.size();
        m_current = qMin(target, int(m_rows.size()) - 1);
        m_bof = false;
    } else if (Distance < 0) {
        // From index 1, Distance -3: the target is -2, so Bof is true, the index becomes 0 and the
        // result is -1.
        const int target = m_current + Distance;
        m_bof = target < 0;
        m_current = qMax(target, 0);
        m_eof = false;
    }
    Scrolled();
    return m_current - start;
}

bool TDataSet::IsEmpty()
{
    CheckActive();
    // Reads the first row if none is kept yet, so an unread row still counts.
    return m_rows.isEmpty() && !FetchRow();
}

void TDataSet::SetRecNo(int Value)
{
    CheckActive();
    CheckBrowseMode();
    // Reads rows until record Value exists. A Value outside 1..count throws and leaves the cursor
    // unchanged.
    while (Value > m_rows.size() && FetchRow()) {
    }
    if (Value < 1 || Value > m_rows.size())
        throw UserError(QStringLiteral("%1 has no record %2").arg(Description()).arg(Value));
    m_current = Value - 1;
    m_bof = m_eof = false;
    Scrolled();
}

int TDataSet::RecordCount()
{
    CheckActive();
    FetchAll();
    return int(m_rows.size());
}

TField* TDataSet::Fields(int Index) const
{
    // Indexes cover the data fields first, then the lookup fields.
    if (Index < 0 || Index >= FieldCount())
        throw UserError(QStringLiteral("%1 has no field number %2").arg(Description()).arg(Index));
    return m_fields[size_t(Index)].get();
}

QList<TField*> TDataSet::FieldList() const
{
    QList<TField*> result;
    result.reserve(qsizetype(m_fields.size()));
    for (const auto& field : m_fields)
        result.append(field.get());
    return result;
}

TField* TDataSet::FindField(const QString& Name) const
{
    for (const auto& field : m_fields)
        if (SqlNames::SameFieldName(field->m_fieldName, Name))
            return field.get();
    return nullptr;
}

TField* TDataSet::FieldByName(const QString& Name) const
{
    if (TField* field = FindField(Name))
        return field;
    throw UserError(QStringLiteral("Field \"%1\" not found in %2").arg(Name, Description()));
}

TField* TDataSet::AddLookupField(const QString& FieldName, const QString& KeyFields,
                                 TDataSet* LookupDataSet, const QString& LookupKeyFields,
                                 const QString& LookupResultField)
{
    if (Active())
        throw UserError(QStringLiteral("Cannot add the lookup field \"%1\" to %2 while it is open")
                            .arg(FieldName, Description()));
    // Names must be unique, because FindField returns the first match.
    if (FindField(FieldName))
        throw UserError(
            QStringLiteral("%1 already has a field \"%2\"").arg(Description(), FieldName));
    // Both key lists need the same number of names: "a;b" against "x" is refused.
    if (!LookupDataSet || KeyFields.isEmpty() || LookupKeyFields.isEmpty() ||
        LookupResultField.isEmpty() ||
        SqlNames::SplitFieldNames(KeyFields).size() !=
            SqlNames::SplitFieldNames(LookupKeyFields).size())
        throw UserError(QStringLiteral("The lookup field \"%1\" of %2 is not completely defined")
                            .arg(FieldName, Description()));
    std::unique_ptr<TField> field(new TField(this, FieldName, fkLookup));
    field->m_lookupDataSet = LookupDataSet;
    field->m_keyFields = KeyFields;
    field->m_lookupKeyFields = LookupKeyFields;
    field->m_lookupResultField = LookupResultField;
    m_fields.push_back(std::move(field));
    return m_fields.back().get();
}

QVariant TDataSet::CurrentValue(const TField* Field) const
{
    if (!Active() || m_current < 0)
        return QVariant();
    // FieldValueAt is non-const because it may read rows; the current row is always among the kept
    // rows already.
    return const_cast<TDataSet*>(this)->FieldValueAt(m_current + 1, Field);
}

QVariant TDataSet::FieldValueAt(int RecNo, const TField* Field)
{
    // A field of another dataset, an inactive dataset or RecNo below 1 gives an invalid value
    // instead of throwing.
    if (!Field || Field->m_dataSet != this || !Active() || RecNo < 1)
        return QVariant();
    while (RecNo > m_rows.size() && FetchRow()) {
    }
    if (RecNo > m_rows.size())
        return QVariant();
    const int row = RecNo - 1;
    if (Field->m_kind == fkLookup)
        return Field->LookupValueAt(RecNo);
    // While editing, the current record reads from the edit buffer, so controls see typed values
    // before Post.
    const QVariant& raw = (row == m_current && Editing()) ? m_buffer.at(Field->m_column)
                                                          : m_rows.cell(row, Field->m_column);
    return Field->Normalize(raw);
}

bool TDataSet::Locate(const QString& KeyFields, const QVariant& KeyValues, TLocateOptions Options)
{
    CheckActive();
    CheckBrowseMode();
    QList<const TField*> fields;
    // FieldByName throws on an unknown name.
    for (const QString& name : SqlNames::SplitFieldNames(KeyFields))
        fields.append(FieldByName(name));
    if (fields.isEmpty())
        throw UserError(QStringLiteral("Locate on %1 needs at least one field").arg(Description()));
    QVariantList values;
    // A single field takes KeyValues whole, even when it is a list.
    if (fields.size() > 1) {
        values = KeyValues.toList();
        if (values.size() != fields.size())
            throw UserError(QStringLiteral("Locate on %1: %2 fields but %3 values")
                                .arg(Description())
                                .arg(fields.size())
                                .arg(values.size()));
    } else {
        values.append(KeyValues);
    }
    const Qt::CaseSensitivity cs =
        Options.testFlag(loCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const bool partial = Options.testFlag(loPartialKey);
    const auto matches = [&](const TField* field, const QVariant& value, const QVariant& key) {
        return ValueRules::MatchesKey(value, key, field->DataType(), cs, partial);
    };
    // Scans from record 1, reading rows as needed, and compares each field until one differs.
    // Reaching the end returns false with the cursor unmoved.
    for (int r = 1;; ++r) {
        if (r > m_rows.size() && !FetchRow())
            return false;
        bool match = true;
        for (qsizetype k = 0; k < fields.size() && match; ++k)
            match = matches(fields[k], FieldValueAt(r, fields[k]), values[k]);
        if (match) {
            m_current = r - 1;
            m_bof = m_eof = false;
            Scrolled();
            return true;
        }
    }
}
