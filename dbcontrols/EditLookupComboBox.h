#pragma once

#include "controls/MyComboBox.h"
#include "dbcontrols/MyDBLookupComboBox.h"

#include <QPointer>

// A type-ahead edit for a database lookup, paired with a TMyDBLookupComboBox whose lookup
// definition it borrows. While the user types, the text is completed from the first record of
// the lookup dataset that starts with it (any case), the caret staying after what was typed;
// when the edit is left after a match, the matched record's key is written into the data
// field (the data dataset is put into edit state; posting is the application's). Its
// drop-down button opens the paired combo's list instead of its own. Whenever the data
// dataset moves to another record, or its record is reloaded (a cancel, a post, a refresh),
// the edit shows that record's lookup value, and no earlier match stays armed for the exit.
//
// Without a pair, or with one whose datasets are closed, it is a plain TMyComboBox (with
// ExactListValue false).
class TEditLookupComboBox : public TMyComboBox
{
    Q_OBJECT

public:
    explicit TEditLookupComboBox(QWidget* parent = nullptr);
    ~TEditLookupComboBox() override;

    // Pairs the edit with Combo and reads its lookup definition. Call it once the combo's
    // sources and fields are set and the datasets involved are open; with an incomplete or
    // closed definition only the combo is kept.
    void SetDBCombo(TMyDBLookupComboBox* Combo);
    TMyDBLookupComboBox* DBCombo() const { return m_dbCombo; }

    // Completes the text from the lookup dataset; called after every change of the text.
    void UpdEdit() override;

    // The binding read by SetDBCombo (borrowed, not owned).
    TDataSet* DataDataSet() const { return m_dataDataSet; }
    TDataSet* LookupDataSet() const { return m_lookupDataSet; }
    TField* DataFieldObj() const { return m_dataFieldObj; }
    QString KeyFieldName() const { return m_keyFieldName; }
    QString LookupKeyName() const { return m_lookupKeyName; }
    QString ResultFieldName() const { return m_resultFieldName; }

    // Opens the paired combo's list (after writing the current match); never this box's own.
    void showPopup() override;

protected:
    // Writes the matched key, then the combo box's own exit handling. Dataset failures
    // propagate (and the exit handling does not run).
    void DoExit() override;

private:
    void ForgetFields();
    void DataChange(TField* Field);
    // The lookup value of the data dataset's current record: the text of the lookup record
    // whose key the record holds, empty when it holds none or no lookup record has it.
    QString RecordValue() const;

    QPointer<TMyDBLookupComboBox> m_dbCombo;
    QPointer<TDataSet> m_dataDataSet;
    QPointer<TDataSet> m_lookupDataSet;
    TField* m_dataFieldObj = nullptr;
    QString m_keyFieldName;
    QString m_lookupKeyName;
    QString m_resultFieldName;
    QMetaObject::Connection m_dataClosing;
    QMetaObject::Connection m_dataChanges;
};
