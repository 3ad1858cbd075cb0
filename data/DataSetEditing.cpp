// The editing half of TDataSet: the edit buffer, and posting, cancelling and deleting records.
// Opening, reading and moving are in DataSet.cpp.

#include "data/DataSet.h"

#include "data/Database.h"
#include "platform/error/UserError.h"

void TDataSet::CheckModifiable() const
{
    if (m_forwardWalk)
        throw UserError(QStringLiteral("%1 cannot be changed while it is read from start to end")
                            .arg(Description()));
    CheckCanModify();
}

void TDataSet::CheckCanModify() const
{
    throw UserError(QStringLiteral("%1 is read-only").arg(Description()));
}

void TDataSet::Edit()
{
    CheckActive();
    if (Editing())
        return;
    CheckModifiable();
    if (m_current < 0) {
        Insert();
        return;
    }
    m_buffer = m_rows.at(m_current);
    m_assigned.assign(size_t(m_columns), false);
    m_modified = false;
    SetState(dsEdit);
}

void TDataSet::Insert()
{
    CheckActive();
    CheckBrowseMode();
    CheckModifiable();
    StartInsert(qMax(m_current, 0));
}

void TDataSet::Append()
{
    CheckActive();
    CheckBrowseMode();
    CheckModifiable();
    FetchAll();
    StartInsert(m_rows.size());
}

// An empty record at Position, in the edit buffer with nothing assigned.
void TDataSet::StartInsert(int Position)
{
    m_rows.insert(Position, QVariantList(m_columns));
    m_current = Position;
    m_buffer = QVariantList(m_columns);
    m_assigned.assign(size_t(m_columns), false);
    m_modified = false;
    m_bof = m_eof = false;
    SetState(dsInsert);
    NotifyDataSetChanged();
}

void TDataSet::WriteField(TField* Field, const QVariant& Value)
{
    if (Field->m_dataSet != this)
        return;
    if (!Editing())
        throw UserError(QStringLiteral("Cannot change field \"%1\": %2 is not being edited")
                            .arg(Field->m_fieldName, Description()));
    if (Field->m_kind == fkLookup)
        throw UserError(QStringLiteral("The lookup field \"%1\" cannot be changed: change its key "
                                       "field \"%2\"")
                            .arg(Field->m_fieldName, Field->m_keyFields));
    const QVariant converted = Field->Convert(Value);
    m_buffer[Field->m_column] = converted;
    m_assigned[size_t(Field->m_column)] = true;
    m_modified = true;
    if (m_disableCount == 0)
        Q_EMIT RecordChanged(Field);
}

void TDataSet::Post()
{
    CheckActive();
    // Controls with typed text write it now, so that it is part of what is stored.
    if (Editing())
        Q_EMIT UpdateData();
    if (!Editing())
        return;
    const bool inserting = m_state == dsInsert;
    if (!inserting && !m_modified) {
        SetState(dsBrowse);
        return;
    }
    TDatabase& database = RequireDatabase();
    // Everything still being read on this connection is read first (this dataset too), so
    // that the write commits on its own.
    database.FinishReads();
    const QVariantList old = inserting ? QVariantList() : m_rows.at(m_current);
    const QVariantList stored = WriteRecord(inserting, old, m_buffer, m_assigned);
    m_rows.set(m_current, stored.size() == m_columns ? stored : m_buffer);
    m_modified = false;
    m_buffer.clear();
    SetState(dsBrowse);
    NotifyDataSetChanged();
    Q_EMIT AfterPost();
}

void TDataSet::Cancel()
{
    if (!Editing())
        return;
    if (m_state == dsInsert)
        RemoveCurrentRow();
    m_buffer.clear();
    m_modified = false;
    SetState(dsBrowse);
    NotifyDataSetChanged();
    Q_EMIT AfterCancel();
}

void TDataSet::CheckBrowseMode()
{
    if (!Editing())
        return;
    // Controls may hold typed text that makes the record modified.
    Q_EMIT UpdateData();
    if (m_modified)
        Post();
    else
        Cancel();
}

void TDataSet::Delete()
{
    CheckActive();
    if (m_state == dsInsert) {
        Cancel();
        return;
    }
    if (m_current < 0)
        throw UserError(QStringLiteral("%1 has no record to delete").arg(Description()));
    CheckModifiable();
    TDatabase& database = RequireDatabase();
    database.FinishReads();
    DeleteRecord(m_rows.at(m_current));
    RemoveCurrentRow();
    m_buffer.clear();
    m_modified = false;
    SetState(dsBrowse);
    NotifyDataSetChanged();
    Q_EMIT AfterDelete();
}

QVariantList TDataSet::WriteRecord(bool, const QVariantList&, const QVariantList&,
                                   const std::vector<bool>&)
{
    CheckCanModify();
    return {};
}

void TDataSet::DeleteRecord(const QVariantList&)
{
    CheckCanModify();
}

// The cursor stays at the same position, or moves to the new last record.
void TDataSet::RemoveCurrentRow()
{
    m_rows.removeAt(m_current);
    if (m_current >= m_rows.size())
        m_current = int(m_rows.size()) - 1;
    m_bof = m_current <= 0;
    m_eof = m_rows.isEmpty();
}
