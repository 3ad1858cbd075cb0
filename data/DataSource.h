#pragma once

#include "data/DataSet.h"

#include <QObject>
#include <QPointer>

// Links a dataset to the controls that show it. Controls bind to a data source, not to the
// dataset, so that a form can switch the dataset under all of them at once.
//
// What the controls follow:
//   DataChange(field)  the record shown changed: nullptr for a move, an open or close, a post
//                      or cancel; a field for a change of that field alone
//   StateChange()      the dataset's state changed (browse, edit, insert, inactive)
//   UpdateData()       the dataset is about to post: write pending typed text into the fields
//   ActiveChanged(), DataSetChanged(), DataSetScrolled(), RecordChanged(field): the
//                      dataset's own notifications, forwarded for grids
class TDataSource : public QObject
{
    Q_OBJECT

public:
    explicit TDataSource(QObject* parent = nullptr);
    ~TDataSource() override;

    TDataSet* DataSet() const { return m_dataSet; }
    void SetDataSet(TDataSet* Value);
    // Whether typing into a control bound here may put the dataset into edit state.
    bool AutoEdit() const { return m_autoEdit; }
    void SetAutoEdit(bool Value) { m_autoEdit = Value; }

    TDataSetState State() const { return m_dataSet ? m_dataSet->State() : dsInactive; }
    // Puts the dataset into edit state when AutoEdit allows it and it is browsing; returns
    // whether it is (now) being edited. Throws UserError when the dataset refuses.
    bool Edit();

Q_SIGNALS:
    void DataChange(TField* Field);
    void StateChange();
    void UpdateData();
    void ActiveChanged();
    void DataSetChanged();
    void DataSetScrolled();
    void RecordChanged(TField* Field);

private:
    QPointer<TDataSet> m_dataSet;
    QList<QMetaObject::Connection> m_links;
    bool m_autoEdit = true;
};
