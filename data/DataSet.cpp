#include "data/DataSet.h"

#include "data/Database.h"
#include "data/SqlNames.h"
#include "platform/error/UserError.h"

#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

// A string field whose length the database does not tell.
constexpr int UnknownStringSize = 8192;

// "yyyy-MM-dd", written directly: exports turn every date of a table into text, and the
// general formatter costs several times as much. Years it does not cover go to it.
QString IsoDate(const QDate& Date)
{
    int year = 0, month = 0, day = 0;
    Date.getDate(&year, &month, &day);
    if (!Date.isValid() || year < 1 || year > 9999)
        return Date.toString(Qt::ISODate);
    const char16_t text[10] = {char16_t(u'0' + year / 1000),
                               char16_t(u'0' + year / 100 % 10),
                               char16_t(u'0' + year / 10 % 10),
                               char16_t(u'0' + year % 10),
                               u'-',
                               char16_t(u'0' + month / 10),
                               char16_t(u'0' + month % 10),
                               u'-',
                               char16_t(u'0' + day / 10),
                               char16_t(u'0' + day % 10)};
    return QString(reinterpret_cast<const QChar*>(text), 10);
}

// Field names compare without regard to case. Exports look a field up for every cell: two
// names whose first letters are different ASCII letters (or other ASCII characters) cannot
// be equal, which settles most pairs before the full case-insensitive comparison.
bool SameFieldName(const QString& A, const QString& B)
{
    if (A.isEmpty() || B.isEmpty())
        return A.isEmpty() && B.isEmpty();
    const char16_t a = A.front().unicode();
    const char16_t b = B.front().unicode();
    if (a < 0x80 && b < 0x80) {
        const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c + 32 : c; };
        if (lower(a) != lower(b))
            return false;
    }
    return A == B || A.compare(B, Qt::CaseInsensitive) == 0;
}

QString Quoted(const QVariant& Value)
{
    return u'"' + Value.toString() + u'"';
}

QString TypeName(TFieldType Type)
{
    switch (Type) {
    case ftString:
        return QStringLiteral("text");
    case ftInteger:
    case ftLargeint:
        return QStringLiteral("whole number");
    case ftFloat:
        return QStringLiteral("number");
    case ftBoolean:
        return QStringLiteral("true/false value");
    case ftDate:
        return QStringLiteral("date");
    case ftTime:
        return QStringLiteral("time");
    case ftDateTime:
        return QStringLiteral("date and time");
    case ftBlob:
        return QStringLiteral("binary value");
    case ftUnknown:
        break;
    }
    return QStringLiteral("value");
}

QDateTime ParseDateTime(const QString& Text)
{
    QDateTime result = QDateTime::fromString(Text, Qt::ISODateWithMs);
    if (!result.isValid())
        result = QDateTime::fromString(Text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!result.isValid()) {
        const QDate date = QDate::fromString(Text, Qt::ISODate);
        if (date.isValid())
            result = date.startOfDay();
    }
    return result;
}

bool IsNumber(const QVariant& Value)
{
    switch (Value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

// Equality of two normalised values of possibly different types (a key held as a whole
// number on one side and as text on the other still matches).
bool SameValue(const QVariant& A, const QVariant& B)
{
    if (!A.isValid() || !B.isValid() || A.isNull() || B.isNull())
        return false;
    if (IsNumber(A) && IsNumber(B))
        return A.toDouble() == B.toDouble();
    if (A.metaType() == B.metaType())
        return A == B;
    return A.toString() == B.toString();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TField

TField::TField(TDataSet* DataSet, QString FieldName, TFieldKind Kind)
    : m_dataSet(DataSet), m_fieldName(std::move(FieldName)), m_kind(Kind)
{
}

TFieldType TField::DataType() const
{
    if (m_kind == fkLookup) {
        if (m_lookupDataSet && m_lookupDataSet->Active())
            if (const TField* result = m_lookupDataSet->FindField(m_lookupResultField))
                return result->DataType();
        return ftString;
    }
    return m_dataType;
}

int TField::Size() const
{
    if (m_kind == fkLookup) {
        if (m_lookupDataSet && m_lookupDataSet->Active())
            if (const TField* result = m_lookupDataSet->FindField(m_lookupResultField))
                return result->Size();
        return UnknownStringSize;
    }
    return m_size;
}

int TField::Index() const
{
    const QList<TField*> fields = m_dataSet->FieldList();
    return int(fields.indexOf(const_cast<TField*>(this)));
}

bool TField::ReadOnly() const
{
    return m_kind == fkLookup;
}

QVariant TField::AsVariant() const
{
    return m_dataSet->CurrentValue(this);
}

QString TField::AsString() const
{
    const QVariant value = AsVariant();
    if (value.isNull())
        return QString();
    switch (value.metaType().id()) {
    case QMetaType::QDate:
        return IsoDate(value.toDate());
    case QMetaType::QDateTime:
        return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case QMetaType::QTime:
        return value.toTime().toString(QStringLiteral("HH:mm:ss"));
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
        return QString::number(value.toDouble(), 'g', 15);
    default:
        return value.toString();
    }
}

int TField::AsInteger() const
{
    return int(AsLargeInt());
}

qint64 TField::AsLargeInt() const
{
    const QVariant value = AsVariant();
    if (value.isNull())
        return 0;
    bool ok = false;
    const qint64 result = value.toLongLong(&ok);
    if (!ok)
        throw UserError(QStringLiteral("%1 is not a whole number (field \"%2\" of %3)")
                            .arg(Quoted(value), m_fieldName, m_dataSet->Description()));
    return result;
}

double TField::AsFloat() const
{
    const QVariant value = AsVariant();
    if (value.isNull())
        return 0;
    bool ok = false;
    const double result = value.toDouble(&ok);
    if (!ok)
        throw UserError(QStringLiteral("%1 is not a number (field \"%2\" of %3)")
                            .arg(Quoted(value), m_fieldName, m_dataSet->Description()));
    return result;
}

bool TField::AsBoolean() const
{
    const QVariant value = AsVariant();
    return !value.isNull() && value.toBool();
}

QDateTime TField::AsDateTime() const
{
    const QVariant value = AsVariant();
    if (value.isNull())
        return QDateTime();
    if (value.metaType().id() == QMetaType::QDate)
        return value.toDate().startOfDay();
    if (value.metaType().id() == QMetaType::QDateTime)
        return value.toDateTime();
    const QDateTime result = ParseDateTime(value.toString());
    if (!result.isValid())
        throw UserError(QStringLiteral("%1 is not a date (field \"%2\" of %3)")
                            .arg(Quoted(value), m_fieldName, m_dataSet->Description()));
    return result;
}

bool TField::IsNull() const
{
    return AsVariant().isNull();
}

QVariant TField::Normalize(const QVariant& Raw) const
{
    if (!Raw.isValid() || Raw.isNull())
        return QVariant();
    switch (DataType()) {
    case ftInteger:
    case ftLargeint:
        if (Raw.metaType().id() == QMetaType::LongLong || Raw.metaType().id() == QMetaType::Int)
            return Raw;
        {
            bool ok = false;
            const qint64 v = Raw.toLongLong(&ok);
            return ok ? QVariant(v) : Raw;
        }
    case ftFloat:
        if (Raw.metaType().id() == QMetaType::Double)
            return Raw;
        {
            bool ok = false;
            const double v = Raw.toDouble(&ok);
            return ok ? QVariant(v) : Raw;
        }
    case ftBoolean:
        if (Raw.metaType().id() == QMetaType::Bool)
            return Raw;
        if (IsNumber(Raw))
            return QVariant(Raw.toLongLong() != 0);
        {
            const QString text = Raw.toString().trimmed().toLower();
            if (text == u"t" || text == u"true" || text == u"1")
                return QVariant(true);
            if (text == u"f" || text == u"false" || text == u"0")
                return QVariant(false);
        }
        return Raw;
    case ftDate:
        if (Raw.metaType().id() == QMetaType::QDate)
            return Raw;
        if (Raw.metaType().id() == QMetaType::QDateTime)
            return Raw.toDateTime().date();
        {
            // SQLite keeps dates as "yyyy-MM-dd" text: read as a plain date, which needs no
            // time zone (going through a local date-time costs a time-zone lookup per value).
            const QString text = Raw.toString();
            const QDate date = QDate::fromString(QStringView(text).left(10), Qt::ISODate);
            if (date.isValid())
                return date;
            const QDateTime dt = ParseDateTime(text);
            return dt.isValid() ? QVariant(dt.date()) : Raw;
        }
    case ftDateTime:
        if (Raw.metaType().id() == QMetaType::QDateTime)
            return Raw;
        if (Raw.metaType().id() == QMetaType::QDate)
            return Raw.toDate().startOfDay();
        {
            const QDateTime dt = ParseDateTime(Raw.toString());
            return dt.isValid() ? QVariant(dt) : Raw;
        }
    case ftTime:
        if (Raw.metaType().id() == QMetaType::QTime)
            return Raw;
        {
            const QTime t = QTime::fromString(Raw.toString(), Qt::ISODateWithMs);
            return t.isValid() ? QVariant(t) : Raw;
        }
    case ftString:
        if (Raw.metaType().id() == QMetaType::QString)
            return Raw;
        return QVariant(Raw.toString());
    default:
        return Raw;
    }
}

QVariant TField::Convert(const QVariant& Value) const
{
    if (!Value.isValid() || Value.isNull())
        return QVariant();
    const auto refuse = [&] {
        return UserError(
            QStringLiteral("%1 is not a valid %2 for field \"%3\" of %4")
                .arg(Quoted(Value), TypeName(DataType()), m_fieldName, m_dataSet->Description()));
    };
    const bool isText = Value.metaType().id() == QMetaType::QString;
    const QString text = isText ? Value.toString().trimmed() : QString();
    switch (DataType()) {
    case ftString:
        return QVariant(Value.toString());
    case ftInteger:
    case ftLargeint: {
        bool ok = false;
        qint64 v = 0;
        if (isText)
            v = text.toLongLong(&ok);
        else if (IsNumber(Value)) {
            const double d = Value.toDouble();
            ok = d == double(qint64(d));
            v = qint64(d);
        } else if (Value.metaType().id() == QMetaType::Bool) {
            ok = true;
            v = Value.toBool() ? 1 : 0;
        }
        if (!ok || (DataType() == ftInteger && (v < INT_MIN || v > INT_MAX)))
            throw refuse();
        return QVariant(v);
    }
    case ftFloat: {
        bool ok = false;
        const double v = isText ? text.toDouble(&ok) : Value.toDouble(&ok);
        if (!ok)
            throw refuse();
        return QVariant(v);
    }
    case ftBoolean: {
        const QVariant v = Normalize(Value);
        if (v.metaType().id() != QMetaType::Bool)
            throw refuse();
        return v;
    }
    case ftDate:
    case ftDateTime:
    case ftTime: {
        const QVariant v = Normalize(Value);
        const int id = v.metaType().id();
        if (id != QMetaType::QDate && id != QMetaType::QDateTime && id != QMetaType::QTime)
            throw refuse();
        return v;
    }
    default:
        return Value;
    }
}

void TField::SetAsVariant(const QVariant& Value)
{
    m_dataSet->WriteField(this, Value);
}

void TField::SetAsString(const QString& Value)
{
    // An empty text is no value, as in an emptied edit.
    if (Value.isEmpty() && DataType() != ftString)
        SetAsVariant(QVariant());
    else
        SetAsVariant(QVariant(Value));
}

void TField::SetAsInteger(qint64 Value)
{
    SetAsVariant(QVariant(Value));
}

void TField::SetAsFloat(double Value)
{
    SetAsVariant(QVariant(Value));
}

void TField::SetAsBoolean(bool Value)
{
    SetAsVariant(QVariant(Value));
}

void TField::SetAsDateTime(const QDateTime& Value)
{
    if (DataType() == ftDate)
        SetAsVariant(QVariant(Value.date()));
    else
        SetAsVariant(QVariant(Value));
}

void TField::Clear()
{
    SetAsVariant(QVariant());
}

// ---------------------------------------------------------------------------------------------
// TRowStore

void TRowStore::set(int Row, const QVariantList& Values)
{
    for (int i = 0; i < m_columns; ++i)
        m_cells[qsizetype(Row) * m_columns + i] = Values.value(i);
}

void TRowStore::insert(int Row, const QVariantList& Values)
{
    const qsizetype at = qsizetype(Row) * m_columns;
    m_cells.insert(at, m_columns, QVariant());
    ++m_rows;
    set(Row, Values);
}

void TRowStore::removeAt(int Row)
{
    m_cells.remove(qsizetype(Row) * m_columns, m_columns);
    --m_rows;
}

// ---------------------------------------------------------------------------------------------
// TDataSet

TDataSet::TDataSet(QObject* parent)
    : QObject(parent), m_sessionName(TDatabase::DefaultSessionName())
{
}

TDataSet::~TDataSet()
{
    // Destroyed with open results: drop them quietly, the connection may already be gone.
    FinishQuery();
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
    m_sessionName = Value.isEmpty() ? TDatabase::DefaultSessionName() : Value;
}

void TDataSet::SetDatabase(const TDatabase& Database)
{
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

TFieldType TDataSet::TypeOf(const QVariant& Sample, int MetaType)
{
    const int id = MetaType != QMetaType::UnknownType ? MetaType : Sample.metaType().id();
    switch (id) {
    case QMetaType::QString:
    case QMetaType::QChar:
        return ftString;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return ftInteger;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        return ftLargeint;
    case QMetaType::Double:
    case QMetaType::Float:
        return ftFloat;
    case QMetaType::Bool:
        return ftBoolean;
    case QMetaType::QDate:
        return ftDate;
    case QMetaType::QTime:
        return ftTime;
    case QMetaType::QDateTime:
        return ftDateTime;
    case QMetaType::QByteArray:
        return ftBlob;
    default:
        return ftUnknown;
    }
}

void TDataSet::SetFieldType(TField* Field, TFieldType Type, int Size)
{
    Field->m_dataType = Type;
    Field->m_size = Type == ftString ? (Size > 0 ? Size : UnknownStringSize) : 0;
}

void TDataSet::DescribeFields(const QSqlRecord& Record)
{
    for (TField* field : DataFields()) {
        const QSqlField column = Record.field(field->m_column);
        SetFieldType(field, TypeOf(QVariant(), column.metaType().id()), column.length());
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

void TDataSet::Open()
{
    if (Active())
        return;
    TDatabase& database = RequireDatabase();
    auto query = std::make_unique<QSqlQuery>(database.Connection());
    // SQLite hands rows over one by one and keeps several statements of a connection reading
    // at once. The PostgreSQL driver reads forward-only results row by row too, but then lets
    // only one statement per connection read, which datasets sharing a connection cannot
    // live with; its ordinary results arrive whole, and are copied from there as reached.
    query->setForwardOnly(database.DriverName() == QLatin1String("QSQLITE"));
    PrepareOpen(*query);
    if (!query->exec())
        throw UserError(QStringLiteral("Cannot open %1: %2")
                            .arg(Description(), SqlNames::ErrorText(query->lastError(),
                                                                    database.Params().Password)));

    // Data fields first, in the order of the answer; lookup fields keep their place after.
    const QSqlRecord record = query->record();
    std::vector<std::unique_ptr<TField>> fields;
    for (int i = 0; i < record.count(); ++i) {
        std::unique_ptr<TField> field(new TField(this, record.fieldName(i), fkData));
        field->m_column = i;
        fields.push_back(std::move(field));
    }
    for (auto& field : m_fields)
        if (field->m_kind == fkLookup)
            fields.push_back(std::move(field));
    m_fields = std::move(fields);
    m_columns = record.count();
    m_query = std::move(query);
    m_database = &database;
    try {
        DescribeFields(record);
    } catch (...) {
        FinishQuery();
        m_fields.erase(std::remove_if(m_fields.begin(), m_fields.end(),
                                      [](const auto& f) { return f->m_kind == fkData; }),
                       m_fields.end());
        throw;
    }
    database.AttachReader(this, [this] { FetchAll(); });
    m_databaseClosing = connect(&database, &TDatabase::BeforeDisconnect, this, &TDataSet::Close);

    m_rows.clear();
    m_rows.setColumns(m_columns);
    m_bof = true;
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
    if (Editing())
        Cancel();
    Q_EMIT BeforeClose();
    FinishQuery();
    QObject::disconnect(m_databaseClosing);
    m_database = nullptr;
    m_rows.clear();
    m_current = -1;
    m_bof = m_eof = true;
    m_fields.erase(std::remove_if(m_fields.begin(), m_fields.end(),
                                  [](const auto& f) { return f->m_kind == fkData; }),
                   m_fields.end());
    m_columns = 0;
    SetState(dsInactive);
    Q_EMIT ActiveChanged();
    NotifyDataSetChanged();
    Q_EMIT AfterClose();
}

void TDataSet::Refresh()
{
    CheckActive();
    CheckBrowseMode();
    const int recNo = RecNo();
    QSignalBlocker quiet(this);
    Close();
    Open();
    if (recNo > 1)
        MoveBy(recNo - 1);
    m_bof = m_eof = m_rows.isEmpty();
    quiet.unblock();
    Q_EMIT ActiveChanged();
    NotifyDataSetChanged();
}

bool TDataSet::FetchRow()
{
    if (!m_query)
        return false;
    if (!m_query->next()) {
        const QSqlError error = m_query->lastError();
        FinishQuery();
        if (error.isValid() && error.type() != QSqlError::NoError)
            throw UserError(QStringLiteral("Cannot read %1: %2")
                                .arg(Description(), SqlNames::ErrorText(error)));
        return false;
    }
    m_rows.appendWith([this](int Column) { return m_query->value(Column); });
    return true;
}

void TDataSet::FinishQuery()
{
    if (m_query) {
        m_query->finish();
        m_query.reset();
    }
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
    if (m_current + 1 < m_rows.size() || FetchRow()) {
        ++m_current;
        m_bof = false;
        m_eof = false;
    } else {
        m_eof = true;
    }
    Scrolled();
}

void TDataSet::Prior()
{
    CheckActive();
    CheckBrowseMode();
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
    if (m_rows.isEmpty() && !FetchRow()) {
        m_bof = m_eof = true;
        Scrolled();
        return 0;
    }
    if (Distance > 0) {
        int target = m_current + Distance;
        while (target >= m_rows.size() && FetchRow()) {
        }
        m_eof = target >= m_rows.size();
        m_current = qMin(target, int(m_rows.size()) - 1);
        m_bof = false;
    } else if (Distance < 0) {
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
    return m_rows.isEmpty() && !FetchRow();
}

void TDataSet::SetRecNo(int Value)
{
    CheckActive();
    CheckBrowseMode();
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
        if (SameFieldName(field->m_fieldName, Name))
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
    if (FindField(FieldName))
        throw UserError(
            QStringLiteral("%1 already has a field \"%2\"").arg(Description(), FieldName));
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
    return const_cast<TDataSet*>(this)->FieldValueAt(m_current + 1, Field);
}

QVariant TDataSet::FieldValueAt(int RecNo, const TField* Field)
{
    if (!Field || Field->m_dataSet != this || !Active() || RecNo < 1)
        return QVariant();
    while (RecNo > m_rows.size() && FetchRow()) {
    }
    if (RecNo > m_rows.size())
        return QVariant();
    const int row = RecNo - 1;
    if (Field->m_kind == fkLookup)
        return LookupValue(Field, row);
    const QVariant& raw = (row == m_current && Editing()) ? m_buffer.at(Field->m_column)
                                                          : m_rows.cell(row, Field->m_column);
    return Field->Normalize(raw);
}

QVariant TDataSet::LookupValue(const TField* Field, int Row)
{
    TDataSet* lookup = Field->m_lookupDataSet;
    if (!lookup || !lookup->Active())
        return QVariant();
    const QStringList keys = SqlNames::SplitFieldNames(Field->m_keyFields);
    const QStringList lookupKeys = SqlNames::SplitFieldNames(Field->m_lookupKeyFields);
    QVariantList values;
    for (const QString& key : keys) {
        const QVariant value = FieldValueAt(Row + 1, FieldByName(key));
        if (value.isNull())
            return QVariant();
        values.append(value);
    }
    QList<const TField*> lookupFields;
    for (const QString& key : lookupKeys)
        lookupFields.append(lookup->FieldByName(key));
    const TField* result = lookup->FieldByName(Field->m_lookupResultField);
    lookup->FetchAll();
    for (int r = 1; r <= lookup->FetchedCount(); ++r) {
        bool match = true;
        for (qsizetype k = 0; k < lookupFields.size() && match; ++k)
            match = SameValue(lookup->FieldValueAt(r, lookupFields[k]), values[k]);
        if (match)
            return lookup->FieldValueAt(r, result);
    }
    return QVariant();
}

bool TDataSet::Locate(const QString& KeyFields, const QVariant& KeyValues, TLocateOptions Options)
{
    CheckActive();
    CheckBrowseMode();
    QList<const TField*> fields;
    for (const QString& name : SqlNames::SplitFieldNames(KeyFields))
        fields.append(FieldByName(name));
    if (fields.isEmpty())
        throw UserError(QStringLiteral("Locate on %1 needs at least one field").arg(Description()));
    QVariantList values;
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
    const auto matches = [&](const TField* field, const QVariant& value, const QVariant& key) {
        if (key.isNull() || !key.isValid())
            return value.isNull();
        if (value.isNull())
            return false;
        const bool asText = field->DataType() == ftString || Options != TLocateOptions();
        if (!asText)
            return SameValue(value, field->Normalize(key));
        const QString text = value.toString();
        const QString wanted = key.toString();
        return Options.testFlag(loPartialKey) ? text.startsWith(wanted, cs)
                                              : text.compare(wanted, cs) == 0;
    };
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

void TDataSet::CheckCanModify() const
{
    throw UserError(QStringLiteral("%1 is read-only").arg(Description()));
}

void TDataSet::Edit()
{
    CheckActive();
    if (Editing())
        return;
    CheckCanModify();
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
    CheckCanModify();
    const int position = qMax(m_current, 0);
    m_rows.insert(position, QVariantList(m_columns));
    m_current = position;
    m_buffer = QVariantList(m_columns);
    m_assigned.assign(size_t(m_columns), false);
    m_modified = false;
    m_bof = m_eof = false;
    SetState(dsInsert);
    NotifyDataSetChanged();
}

void TDataSet::Append()
{
    CheckActive();
    CheckBrowseMode();
    CheckCanModify();
    FetchAll();
    m_rows.append(QVariantList(m_columns));
    m_current = int(m_rows.size()) - 1;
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
    if (m_state == dsInsert) {
        m_rows.removeAt(m_current);
        if (m_current >= m_rows.size())
            m_current = int(m_rows.size()) - 1;
        m_bof = m_current <= 0;
        m_eof = m_rows.isEmpty();
    }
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
    CheckCanModify();
    TDatabase& database = RequireDatabase();
    database.FinishReads();
    DeleteRecord(m_rows.at(m_current));
    m_rows.removeAt(m_current);
    if (m_current >= m_rows.size())
        m_current = int(m_rows.size()) - 1;
    m_buffer.clear();
    m_modified = false;
    m_bof = m_current <= 0;
    m_eof = m_rows.isEmpty();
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
