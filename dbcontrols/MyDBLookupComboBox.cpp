/*
 * Keeps a combo box in step with two datasets. Lookup decides which list dataset, key field, shown
 * field and written field apply. Relink ties the box to the data source and to that list dataset,
 * Reload refills the items (shown text, with the key as item data), and ShowValue selects the item
 * whose key equals the bound field. A user's choice goes through Choose, which puts the data
 * source into edit and writes the key. m_loading is raised while items or the selection are set
 * from code, so Choose ignores those changes.
 */
#include "dbcontrols/MyDBLookupComboBox.h"

#include "controls/EditRules.h"
#include "data/SqlNames.h"
#include "data/ValueRules.h"

#include <QMetaMethod>
#include <QMouseEvent>

TMyDBLookupComboBox::TMyDBLookupComboBox(QWidget* parent) : QComboBox(parent)
{
    setEditable(false);
    // activated is emitted only for the user's choices, so setCurrentIndex in ShowValue never
    // writes the field.
    connect(this, &QComboBox::activated, this, &TMyDBLookupComboBox::Choose);
}

TMyDBLookupComboBox::~TMyDBLookupComboBox()
{
    for (const auto& link : std::as_const(m_links))
        QObject::disconnect(link);
}

void TMyDBLookupComboBox::SetDataSource(TDataSource* Value)
{
    m_dataSource = Value;
    // A new data source may bring a different list dataset, so the connections are rebuilt, not
    // only the items.
    Relink();
}

void TMyDBLookupComboBox::SetDataField(const QString& Value)
{
    m_dataField = Value;
    Relink();
}

void TMyDBLookupComboBox::SetListSource(TDataSource* Value)
{
    m_listSource = Value;
    Relink();
}

void TMyDBLookupComboBox::SetListField(const QString& Value)
{
    m_listField = Value;
    Reload();
}

void TMyDBLookupComboBox::SetListFieldIndex(int Value)
{
    m_listFieldIndex = Value;
    Reload();
}

void TMyDBLookupComboBox::SetKeyField(const QString& Value)
{
    m_keyField = Value;
    Reload();
}

TField* TMyDBLookupComboBox::Field() const
{
    if (!m_dataSource || m_dataField.isEmpty())
        return nullptr;
    TDataSet* dataSet = m_dataSource->DataSet();
    return dataSet && dataSet->Active() ? dataSet->FindField(m_dataField) : nullptr;
}

TMyDBLookupComboBox::Definition TMyDBLookupComboBox::Lookup() const
{
    Definition result;
    const TField* field = Field();
    // A lookup field's own definition takes the place of ListSource, KeyField and ListField.
    if (field && field->FieldKind() == fkLookup) {
        result.list = field->LookupDataSet();
        result.key = field->LookupKeyFields();
        result.shown = field->LookupResultField();
        result.written = field->KeyFields();
        return result;
    }
    result.list = m_listSource ? m_listSource->DataSet() : nullptr;
    result.key = m_keyField;
    // An index past the names gives an empty name, and Reload then leaves the list empty: with
    // ListField "Code;Name", index 1 shows Name and index 2 shows nothing.
    result.shown = SqlNames::SplitFieldNames(m_listField).value(m_listFieldIndex);
    result.written = m_dataField;
    return result;
}

void TMyDBLookupComboBox::Relink()
{
    for (const auto& link : std::as_const(m_links))
        QObject::disconnect(link);
    m_links.clear();
    if (m_dataSource) {
        m_links << connect(m_dataSource, &TDataSource::DataChange, this, [this] {
            // A lookup field brings its own list, and an open creates the field anew.
            if (Lookup().list != m_listDataSet)
                Relink();
            else
                ShowValue();
        });
    }
    // The list follows the lookup dataset itself, whoever moves or changes it.
    m_listDataSet = Lookup().list;
    if (m_listDataSet) {
        m_links << connect(m_listDataSet, &TDataSet::DataSetChanged, this,
                           &TMyDBLookupComboBox::Reload);
        m_links << connect(m_listDataSet, &TDataSet::ActiveChanged, this,
                           &TMyDBLookupComboBox::Reload);
    }
    Reload();
}

void TMyDBLookupComboBox::Reload()
{
    // The list dataset may differ from the one linked (a lookup field appears when its dataset
    // opens); Relink reconnects and calls back here with matching datasets.
    if (Lookup().list != m_listDataSet) {
        Relink();
        return;
    }
    const Definition definition = Lookup();
    // Keeps Choose quiet while the items are cleared and refilled.
    m_loading = true;
    clear();
    TDataSet* list = definition.list;
    if (list && list->Active() && !definition.key.isEmpty() && !definition.shown.isEmpty()) {
        const TField* key = list->FindField(definition.key);
        const TField* shown = list->FindField(definition.shown);
        if (key && shown) {
            // Rows are read by position from 1 to FetchedCount, so all of them must be fetched
            // first.
            list->FetchAll();
            for (int r = 1; r <= list->FetchedCount(); ++r)
                addItem(list->FieldValueAt(r, shown).toString(), list->FieldValueAt(r, key));
        }
    }
    m_loading = false;
    ShowValue();
}

void TMyDBLookupComboBox::ShowValue()
{
    const Definition definition = Lookup();
    TDataSet* dataSet = m_dataSource ? m_dataSource->DataSet() : nullptr;
    const TField* written =
        dataSet && dataSet->Active() ? dataSet->FindField(definition.written) : nullptr;
    const QVariant key = written ? written->AsVariant() : QVariant();
    int index = -1;
    // The first item with an equal key wins; no match, or no bound field, leaves nothing selected
    // (index -1).
    for (int i = 0; i < count() && index < 0; ++i)
        if (ValueRules::SameValue(itemData(i), key))
            index = i;
    m_loading = true;
    setCurrentIndex(index);
    m_loading = false;
}

void TMyDBLookupComboBox::Choose(int Index)
{
    if (m_loading || Index < 0 || !m_dataSource)
        return;
    try {
        TDataSet* dataSet = m_dataSource->DataSet();
        const Definition definition = Lookup();
        // When the dataset cannot go into edit, the box returns to the field's value, so it never
        // shows a choice that was not written.
        if (!dataSet || !dataSet->Active() || !m_dataSource->Edit()) {
            ShowValue();
            return;
        }
        dataSet->FieldByName(definition.written)->SetAsVariant(itemData(Index));
    } catch (const std::exception& e) {
        // The item is restored before the message, so the user sees the field's value while
        // reading the failure.
        ShowValue();
        EditRules::ShowFailure(this, QString::fromUtf8(e.what()));
    }
}

void TMyDBLookupComboBox::DropDown()
{
    showPopup();
}

void TMyDBLookupComboBox::mousePressEvent(QMouseEvent* event)
{
    // The gesture is taken only when something listens for the signal; otherwise the click behaves
    // as an ordinary press.
    if (m_canCustomize && EditRules::IsCustomizeClick(event) &&
        isSignalConnected(
            QMetaMethod::fromSignal(&TMyDBLookupComboBox::OnCustomizeDBLookupComboBox))) {
        event->accept();
        Q_EMIT OnCustomizeDBLookupComboBox(this, this);
        return;
    }
    QComboBox::mousePressEvent(event);
}
