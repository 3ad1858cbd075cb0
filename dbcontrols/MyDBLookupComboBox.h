#pragma once

#include "data/DataSource.h"

#include <QComboBox>
#include <QPointer>

// A data-aware lookup combo box: it lists the records of a lookup dataset by one of their
// fields and writes the key of the chosen record into the bound field.
//
// Bound to a data field, the list comes from ListSource: KeyField is the key written into
// DataField, and the name at ListFieldIndex (from 0) of the ";"-separated ListField is shown.
// Bound to a lookup field, the field's own definition is used instead (its LookupDataSet,
// LookupKeyFields, LookupResultField, and its KeyFields as the fields written).
//
// ValueFound belongs to the type-ahead edit that can be paired with it (TEditLookupComboBox):
// the edit records there whether its text matched a lookup record.
class TMyDBLookupComboBox : public QComboBox
{
    Q_OBJECT
    Q_PROPERTY(QString DataField READ DataField WRITE SetDataField DESIGNABLE true)
    Q_PROPERTY(QString ListField READ ListField WRITE SetListField DESIGNABLE true)
    Q_PROPERTY(int ListFieldIndex READ ListFieldIndex WRITE SetListFieldIndex DESIGNABLE true)
    Q_PROPERTY(QString KeyField READ KeyField WRITE SetKeyField DESIGNABLE true)
    Q_PROPERTY(bool CanCustomize READ CanCustomize WRITE SetCanCustomize DESIGNABLE true)

public:
    explicit TMyDBLookupComboBox(QWidget* parent = nullptr);
    ~TMyDBLookupComboBox() override;

    TDataSource* DataSource() const { return m_dataSource; }
    void SetDataSource(TDataSource* Value);
    QString DataField() const { return m_dataField; }
    void SetDataField(const QString& Value);
    // The bound field object, when the dataset is open and has it.
    TField* Field() const;
    TDataSource* ListSource() const { return m_listSource; }
    void SetListSource(TDataSource* Value);
    QString ListField() const { return m_listField; }
    void SetListField(const QString& Value);
    int ListFieldIndex() const { return m_listFieldIndex; }
    void SetListFieldIndex(int Value);
    QString KeyField() const { return m_keyField; }
    void SetKeyField(const QString& Value);

    bool CanCustomize() const { return m_canCustomize; }
    void SetCanCustomize(bool Value) { m_canCustomize = Value; }

    // Opens the list.
    virtual void DropDown();

    // Written and read by the paired type-ahead edit.
    bool ValueFound = false;

    // The setter names that uic generates for the properties above.
    void setDataField(const QString& Value) { SetDataField(Value); }
    void setListField(const QString& Value) { SetListField(Value); }
    void setListFieldIndex(int Value) { SetListFieldIndex(Value); }
    void setKeyField(const QString& Value) { SetKeyField(Value); }
    void setCanCustomize(bool Value) { SetCanCustomize(Value); }

Q_SIGNALS:
    // Ctrl + Shift + left click while CanCustomize is set; replaces the ordinary mouse press.
    void OnCustomizeDBLookupComboBox(QObject* Sender, TMyDBLookupComboBox* CBox);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    struct Definition
    {
        TDataSet* list = nullptr;
        QString key;     // key field of the list dataset
        QString shown;   // field of the list dataset shown
        QString written; // field of the data dataset receiving the key
    };
    Definition Lookup() const;
    void Relink();
    void Reload();
    void ShowValue();
    void Choose(int Index);

    QPointer<TDataSource> m_dataSource;
    QPointer<TDataSource> m_listSource;
    QPointer<TDataSet> m_listDataSet;
    QList<QMetaObject::Connection> m_links;
    QString m_dataField;
    QString m_listField;
    int m_listFieldIndex = 0;
    QString m_keyField;
    bool m_loading = false;
    bool m_canCustomize = false;
};
