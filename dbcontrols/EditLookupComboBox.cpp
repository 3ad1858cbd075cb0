#include "dbcontrols/EditLookupComboBox.h"

#include "controls/EditRules.h"
#include "data/SqlNames.h"

#include <QLineEdit>
#include <QTimer>

TEditLookupComboBox::TEditLookupComboBox(QWidget* parent) : TMyComboBox(parent)
{
    SetExactListValue(false);
}

TEditLookupComboBox::~TEditLookupComboBox()
{
    QObject::disconnect(m_dataClosing);
    QObject::disconnect(m_dataChanges);
}

void TEditLookupComboBox::ForgetFields()
{
    // Field objects of a dataset end when it closes; the binding waits for the next pairing.
    m_dataFieldObj = nullptr;
}

void TEditLookupComboBox::SetDBCombo(TMyDBLookupComboBox* Combo)
{
    m_dbCombo = Combo;
    if (!Combo || !Combo->DataSource() || Combo->DataField().isEmpty())
        return;
    TDataSet* data = Combo->DataSource()->DataSet();
    if (!data || !data->Active())
        return;
    QObject::disconnect(m_dataClosing);
    QObject::disconnect(m_dataChanges);
    m_dataDataSet = data;
    m_dataFieldObj = Combo->Field();
    m_dataClosing = connect(data, &TDataSet::AfterClose, this, &TEditLookupComboBox::ForgetFields);
    if (!m_dataFieldObj)
        return;
    switch (m_dataFieldObj->FieldKind()) {
    case fkLookup:
        m_lookupDataSet = m_dataFieldObj->LookupDataSet();
        m_keyFieldName = m_dataFieldObj->KeyFields();
        m_lookupKeyName = m_dataFieldObj->LookupKeyFields();
        m_resultFieldName = m_dataFieldObj->LookupResultField();
        break;
    case fkData: {
        TDataSource* list = Combo->ListSource();
        TDataSet* listData = list ? list->DataSet() : nullptr;
        if (listData && listData->Active() && !Combo->ListField().isEmpty() &&
            !Combo->KeyField().isEmpty()) {
            m_lookupDataSet = listData;
            m_keyFieldName = Combo->KeyField();
            m_resultFieldName =
                SqlNames::SplitFieldNames(Combo->ListField()).value(Combo->ListFieldIndex());
            m_lookupKeyName = m_resultFieldName;
        }
        break;
    }
    }
    m_dataChanges = connect(Combo->DataSource(), &TDataSource::DataChange, this,
                            &TEditLookupComboBox::DataChange);
    DataChange(nullptr);
}

void TEditLookupComboBox::DataChange(TField* Field)
{
    // Only a change of the record, or of the field that holds its key, changes what is shown.
    if (Field && Field != m_dataFieldObj && Field->FieldName() != m_keyFieldName)
        return;
    if (!m_lookupDataSet || m_resultFieldName.isEmpty())
        return;
    // A match belongs to the record it was typed on: leaving the edit on another record must
    // not write it there.
    if (m_dbCombo)
        m_dbCombo->ValueFound = false;
    QString text;
    try {
        text = RecordValue();
    } catch (const std::exception&) {
        // A record or lookup that cannot be read shows no value; leaving the edit reports why.
    }
    ShowTextAsIs(TStringCaps::Filter(text, CharFilter()));
}

QString TEditLookupComboBox::RecordValue() const
{
    if (!m_dataFieldObj || !m_dataDataSet || !m_dataDataSet->Active())
        return {};
    if (m_dataFieldObj->FieldKind() == fkLookup)
        return m_dataFieldObj->AsString();
    const QVariant key = m_dataFieldObj->AsVariant();
    TDataSet* lookup = m_lookupDataSet;
    if (key.isNull() || !lookup || !lookup->Active())
        return {};
    const TField* keyField = lookup->FindField(m_keyFieldName);
    const TField* shown = lookup->FindField(m_resultFieldName);
    if (!keyField || !shown)
        return {};
    // Read through the rows rather than Locate: the lookup dataset's cursor is the user's.
    lookup->FetchAll();
    for (int r = 1; r <= lookup->FetchedCount(); ++r)
        if (lookup->FieldValueAt(r, keyField) == key)
            return lookup->FieldValueAt(r, shown).toString();
    return {};
}

void TEditLookupComboBox::UpdEdit()
{
    QLineEdit* edit = lineEdit();
    if (!edit)
        return;
    const int start = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
    const int length = int(edit->selectedText().size());
    const auto show = [&](const QString& Text) {
        if (edit->text() == Text)
            return;
        edit->setText(Text);
        if (length > 0)
            edit->setSelection(start, length);
        else
            edit->setCursorPosition(start);
    };

    // What follows the caret is the rest of an earlier completion: it goes before searching.
    QString text = TStringCaps::Filter(edit->text(), CharFilter());
    if (m_dataFieldObj && m_dataFieldObj->Size() != 0)
        text = text.left(start + length);
    show(text);

    if (!text.isEmpty() && m_lookupDataSet && !m_keyFieldName.isEmpty() &&
        !m_lookupKeyName.isEmpty() && !m_resultFieldName.isEmpty()) {
        bool found = false;
        try {
            m_lookupDataSet->First();
            found = m_lookupDataSet->Locate(m_resultFieldName, text,
                                            TLocateOptions(loCaseInsensitive | loPartialKey));
            if (found)
                text = TStringCaps::Filter(
                    m_lookupDataSet->FieldByName(m_resultFieldName)->AsString(), CharFilter());
        } catch (const std::exception&) {
            // A lookup that cannot be searched finds nothing; leaving the edit reports it.
            found = false;
        }
        if (m_dbCombo)
            m_dbCombo->ValueFound = found;
        if (!found)
            text = text.left(start + length);
    }
    show(text);
}

void TEditLookupComboBox::DoExit()
{
    if (m_dbCombo && m_dbCombo->ValueFound && m_dataFieldObj && m_dataDataSet && m_lookupDataSet) {
        const TDataSetState state = m_dataDataSet->State();
        if (state != dsEdit && state != dsInsert)
            m_dataDataSet->Edit();
        const bool empty = currentText().isEmpty();
        switch (m_dataFieldObj->FieldKind()) {
        case fkLookup: {
            TField* key = m_dataDataSet->FieldByName(m_keyFieldName);
            if (empty)
                key->Clear();
            else
                key->SetAsVariant(m_lookupDataSet->FieldByName(m_lookupKeyName)->AsVariant());
            break;
        }
        case fkData:
            if (empty)
                m_dataFieldObj->Clear();
            else
                m_dataFieldObj->SetAsVariant(
                    m_lookupDataSet->FieldByName(m_keyFieldName)->AsVariant());
            break;
        }
    }
    TMyComboBox::DoExit();
}

void TEditLookupComboBox::showPopup()
{
    // The box's own list is never opened, so it raises no drop-down of its own.
    if (!m_dbCombo)
        return;
    try {
        DoExit();
    } catch (const std::exception& e) {
        EditRules::ShowFailure(this, QString::fromUtf8(e.what()));
        return;
    }
    TMyDBLookupComboBox* combo = m_dbCombo;
    combo->DropDown();
    // The focus moves to the paired combo once the click that opened the list is handled.
    QTimer::singleShot(0, combo, [combo] { combo->setFocus(Qt::OtherFocusReason); });
}
