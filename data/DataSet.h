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
// edit buffer; field setters write there (outside edit or insert they throw); Post writes it
// with one statement with bound values (UPDATE by primary key, INSERT) and reads the stored
// row back; Cancel drops it; Delete deletes the current record. A failed Post throws and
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

#include <QDateTime>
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
class TDataSet;

enum TDataSetState
{
    dsInactive,
    dsBrowse,
    dsEdit,
    dsInsert
};

enum TFieldKind
{
    fkData,
    fkLookup
};

enum TFieldType
{
    ftUnknown,
    ftString,
    ftInteger,
    ftLargeint,
    ftFloat,
    ftBoolean,
    ftDate,
    ftTime,
    ftDateTime,
    ftBlob
};

enum TLocateOption
{
    loCaseInsensitive = 0x1,
    loPartialKey = 0x2
};
Q_DECLARE_FLAGS(TLocateOptions, TLocateOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TLocateOptions)

// One column of a dataset (or a lookup into another dataset). Reads and writes the current
// record of its dataset. Text conversions are locale-free (dates "yyyy-MM-dd", numbers with
// "."); showing a value in the user's locale is the controls' business.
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
    // Key columns of a table and lookup fields cannot be written through the field.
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

private:
    friend class TDataSet;
    TField(TDataSet* DataSet, QString FieldName, TFieldKind Kind);

    TDataSet* m_dataSet;
    QString m_fieldName;
    TFieldKind m_kind;
    TFieldType m_dataType = ftUnknown;
    int m_size = 0;
    int m_column = -1; // data fields: column in the stored rows
    bool m_key = false;
    QString m_displayLabel;
    bool m_visible = true;
    QPointer<TDataSet> m_lookupDataSet;
    QString m_keyFields;
    QString m_lookupKeyFields;
    QString m_lookupResultField;
};

// The rows a dataset has read, in one block of values (row after row) rather than one block
// per row: walking a large table then costs no allocation per record.
class TRowStore
{
public:
    void setColumns(int Columns) { m_columns = Columns; }
    int size() const { return m_rows; }
    bool isEmpty() const { return m_rows == 0; }
    void clear()
    {
        m_cells.clear();
        m_rows = 0;
    }
    const QVariant& cell(int Row, int Column) const
    {
        return m_cells.at(qsizetype(Row) * m_columns + Column);
    }
    QVariantList at(int Row) const { return m_cells.mid(qsizetype(Row) * m_columns, m_columns); }
    void set(int Row, const QVariantList& Values);
    void insert(int Row, const QVariantList& Values);
    void append(const QVariantList& Values) { insert(m_rows, Values); }
    void removeAt(int Row);
    // Appends one row whose values Value(column) gives.
    template <class F> void appendWith(F Value)
    {
        for (int i = 0; i < m_columns; ++i)
            m_cells.append(Value(i));
        ++m_rows;
    }

private:
    QList<QVariant> m_cells;
    int m_columns = 0;
    int m_rows = 0;
};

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
    void SetFieldKey(TField* Field, bool Key) { Field->m_key = Key; }
    void SetFieldType(TField* Field, TFieldType Type, int Size);
    static TFieldType TypeOf(const QVariant& Sample, int MetaType);

private:
    friend class TField;

    bool FetchRow();
    void FinishQuery();
    void CheckActive() const;
    void SetState(TDataSetState Value);
    void Scrolled();
    void NotifyDataSetChanged();
    QVariant CurrentValue(const TField* Field) const;
    QVariant LookupValue(const TField* Field, int Row);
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
};
