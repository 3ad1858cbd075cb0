#pragma once

// Datasets and fields: the records the data-aware controls show and edit.
//
// In short (headers: Database.h, DataSet.h, DBTables.h, DataSource.h; errors are UserError):
//
//   TDatabase db; db.SetDatabaseName("Main"); db.SetDriverName("QSQLITE");
//   db.SetParams({.Database = file}); db.Open();
//
//   TTable cities;                          // a table by name, editable (needs a primary key)
//   cities.SetDatabase(db);                 // copies DatabaseName and SessionName
//   cities.SetTableName("cities");          // a plain name; anything else is refused
//   cities.SetIndexFieldNames("name");      // optional order (default: the primary key)
//   cities.Open();
//   for (cities.First(); !cities.Eof(); cities.Next())
//       qDebug() << cities.FieldByName("name")->AsString();
//   cities.Edit(); cities.FieldByName("name")->SetAsString("Roma"); cities.Post();
//
//   TQuery q; q.SetDatabase(db);
//   q.SetSQL("select name from cities where province = :prov");
//   q.SetParamValue("prov", "TO"); q.Open();  // values are always bound, never pasted in
//
//   TDataSource source; source.SetDataSet(&cities);   // controls bind to the source
//
// Cursor: First/Next/Prior/Last/MoveBy, Bof/Eof (Delphi meaning: Eof turns true when Next
// finds no further record, and on an empty dataset), RecNo (1-based, 0 without a record),
// RecordCount (reads every row), Locate(fields ";"-separated, value or QVariantList,
// {loCaseInsensitive, loPartialKey}).
//
// Rows are read from the database as the cursor (or FetchMore/FieldValueAt) reaches them and
// kept, so a grid can show a large table without reading it all. FieldValueAt(RecNo, field)
// reads any record without moving the cursor.
//
// States: dsInactive, dsBrowse, dsEdit, dsInsert. Edit/Insert/Append put a record into the
// edit buffer; field setters write there (outside edit or insert they throw; lookup fields
// are the only read-only ones); Post writes it with one statement with bound values (UPDATE
// of the record with the primary key it was read with, INSERT) and reads the stored row
// back; Cancel drops it; Delete deletes the current record. A failed Post throws and
// keeps the state and the typed values. Moving the cursor while editing posts first (and
// throws, without moving, when that fails). Close discards an unposted record.
//
// Data fields are created on Open from the answer and destroyed on Close, so their pointers
// are valid while the dataset is open; lookup fields (AddLookupField) stay until the dataset
// is destroyed.
//
// Signals (also forwarded by TDataSource to the controls): ActiveChanged, StateChanged,
// DataSetChanged (rows or fields changed: open, close, post, cancel, insert, delete, refresh),
// DataSetScrolled (the current record moved), RecordChanged(field) (a field of the current
// record changed; nullptr: the whole record), UpdateData (Post is about to write: controls
// holding typed text write it into their fields now).

#include "data/Field.h"
#include "data/RowStore.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

class QSqlQuery;
class QSqlRecord;
class TDatabase;

enum TDataSetState
{
    dsInactive,
    dsBrowse,
    dsEdit,
    dsInsert
};

enum TLocateOption
{
    loCaseInsensitive = 0x1,
    loPartialKey = 0x2
};
Q_DECLARE_FLAGS(TLocateOptions, TLocateOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TLocateOptions)

// A cursor over the rows of a query or table. Use TQuery or TTable (DBTables.h).
class TDataSet : public QObject
{
    Q_OBJECT

public:
    explicit TDataSet(QObject* parent = nullptr);
    ~TDataSet() override;

    // The database the dataset runs on, found by name when it opens.
    QString DatabaseName() const { return m_databaseName; }
    void SetDatabaseName(const QString& Value);
    QString SessionName() const { return m_sessionName; }
    void SetSessionName(const QString& Value);
    void SetDatabase(const TDatabase& Database);

    void Open();
    void Close();
    bool Active() const { return m_state != dsInactive; }
    void SetActive(bool Value) { Value ? Open() : Close(); }
    TDataSetState State() const { return m_state; }
    // Reads the rows again, keeping the cursor on the same record number where possible.
    void Refresh();

    // A walk from the first record to the last that lets go of each record once the cursor has
    // passed it, so that reading a large dataset once (an export) holds a few rows, not all of
    // them. While it lasts the records passed read as empty (Prior, FieldValueAt) and the
    // dataset cannot be edited. EndForwardWalk reads the rows again when any were let go,
    // with the cursor on the first record; otherwise the cursor stays where it is.
    void BeginForwardWalk();
    void EndForwardWalk();
    bool ForwardWalk() const { return m_forwardWalk; }

    void First();
    void Last();
    void Next();
    void Prior();
    // Moves by Distance records (negative: back); returns how far it moved.
    int MoveBy(int Distance);
    bool Bof() const { return m_bof; }
    bool Eof() const { return m_eof; }
    bool IsEmpty();
    int RecNo() const { return m_current + 1; }
    void SetRecNo(int Value);
    int RecordCount();

    int FieldCount() const { return int(m_fields.size()); }
    TField* Fields(int Index) const;
    QList<TField*> FieldList() const;
    // Throws UserError naming the field and the dataset when there is no such field.
    TField* FieldByName(const QString& Name) const;
    TField* FindField(const QString& Name) const;

    // A field that shows, for the KeyFields of this dataset, the LookupResultField of the
    // record of LookupDataSet whose LookupKeyFields match. Only while inactive.
    TField* AddLookupField(const QString& FieldName, const QString& KeyFields,
                           TDataSet* LookupDataSet, const QString& LookupKeyFields,
                           const QString& LookupResultField);

    // Moves to the first record (from the first) whose fields match; false leaves the cursor.
    // KeyValues is one value, or a QVariantList with one value per field.
    bool Locate(const QString& KeyFields, const QVariant& KeyValues, TLocateOptions Options = {});

    virtual bool CanModify() const { return false; }
    void Edit();
    void Insert();
    void Append();
    void Post();
    void Cancel();
    void Delete();
    // Posts a modified record, cancels an unmodified one.
    void CheckBrowseMode();
    bool Modified() const { return m_modified; }

    // While disabled, moves and changes reach no control; enabling again refreshes them.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return m_disableCount > 0; }

    // Reading rows without moving the cursor (grids).
    int FetchedCount() const { return int(m_rows.size()); }
    bool CanFetchMore() const;
    // Reads up to Count more rows; returns how many came.
    int FetchMore(int Count);
    void FetchAll();
    // The value of Field in record RecNo (1-based), reading rows as needed; the edit buffer
    // for the record being edited; invalid when there is no such record or the value is null.
    QVariant FieldValueAt(int RecNo, const TField* Field);

    // "table \"cities\"" or "query \"Name\"": how error texts name the dataset.
    virtual QString Description() const;

Q_SIGNALS:
    void ActiveChanged();
    void StateChanged();
    void DataSetChanged();
    void DataSetScrolled();
    void RecordChanged(TField* Field);
    void UpdateData();

    void AfterOpen();
    void BeforeClose();
    void AfterClose();
    void AfterScroll();
    void AfterPost();
    void AfterCancel();
    void AfterDelete();

protected:
    // The statement that opens the dataset, with its values bound; throws for bad names.
    virtual void PrepareOpen(QSqlQuery& Query) = 0;
    // Sets each data field's type and size after Open (the answer's types by default).
    virtual void DescribeFields(const QSqlRecord& Record);
    // Writes the edit buffer (Inserting: a new record) and returns the row as stored.
    virtual QVariantList WriteRecord(bool Inserting, const QVariantList& Old,
                                     const QVariantList& Buffer, const std::vector<bool>& Assigned);
    // Deletes the record Old.
    virtual void DeleteRecord(const QVariantList& Old);
    // Whether Edit may start at all; throws UserError saying why not.
    virtual void CheckCanModify() const;

    TDatabase& RequireDatabase() const;
    QList<TField*> DataFields() const;
    // The name of the stored column Column (the data field that shows it).
    QString ColumnName(int Column) const { return m_fields[size_t(Column)]->m_fieldName; }
    void SetFieldType(TField* Field, TFieldType Type, int Size);

private:
    friend class TField;

    bool FetchRow();
    void FinishQuery();
    // Close and open again, signals held back, then onto record RecNo.
    void ReadAgain(int RecNo);
    // Whether the dataset may change at all now: not during a forward walk, and as
    // CheckCanModify says.
    void CheckModifiable() const;
    void CheckActive() const;
    void SetState(TDataSetState Value);
    void Scrolled();
    void NotifyDataSetChanged();
    QVariant CurrentValue(const TField* Field) const;
    std::unique_ptr<QSqlQuery> RunOpenQuery(TDatabase& Database);
    void CreateDataFields(const QSqlRecord& Record);
    void DropDataFields();
    void StartInsert(int Position);
    void RemoveCurrentRow();
    void WriteField(TField* Field, const QVariant& Value);
    bool Editing() const { return m_state == dsEdit || m_state == dsInsert; }

    QString m_databaseName;
    QString m_sessionName;
    TDataSetState m_state = dsInactive;
    std::vector<std::unique_ptr<TField>> m_fields;
    std::unique_ptr<QSqlQuery> m_query;
    QPointer<TDatabase> m_database;
    QMetaObject::Connection m_databaseClosing;
    int m_columns = 0;
    TRowStore m_rows;
    int m_current = -1;
    bool m_bof = true;
    bool m_eof = true;
    QVariantList m_buffer;
    std::vector<bool> m_assigned;
    bool m_modified = false;
    int m_disableCount = 0;
    bool m_forwardWalk = false;
};
