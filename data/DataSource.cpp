/*
 * Forwards a dataset's notifications to the controls bound to this source and lets those controls
 * start editing. SetDataSet drops the connections to the previous dataset, wires each dataset
 * signal to the matching source signal plus DataChange, and then announces the switch. Edit gates
 * automatic editing on AutoEdit and on whether the dataset can be changed.
 */
#include "data/DataSource.h"

TDataSource::TDataSource(QObject* parent) : QObject(parent) {}

TDataSource::~TDataSource()
{
    for (const auto& link : std::as_const(m_links))
        QObject::disconnect(link);
}

void TDataSource::SetDataSet(TDataSet* Value)
{
    if (m_dataSet == Value)
        return;
    // Old connections are cut first, so a dataset no longer bound here cannot still reach the
    // controls.
    for (const auto& link : std::as_const(m_links))
        QObject::disconnect(link);
    m_links.clear();
    m_dataSet = Value;
    if (Value) {
        m_links << connect(Value, &TDataSet::ActiveChanged, this, [this] {
            Q_EMIT ActiveChanged();
            Q_EMIT DataChange(nullptr);
        });
        m_links << connect(Value, &TDataSet::DataSetChanged, this, [this] {
            Q_EMIT DataSetChanged();
            Q_EMIT DataChange(nullptr);
        });
        m_links << connect(Value, &TDataSet::DataSetScrolled, this, [this] {
            Q_EMIT DataSetScrolled();
            Q_EMIT DataChange(nullptr);
        });
        m_links << connect(Value, &TDataSet::RecordChanged, this, [this](TField* Field) {
            Q_EMIT RecordChanged(Field);
            Q_EMIT DataChange(Field);
        });
        m_links << connect(Value, &TDataSet::StateChanged, this, &TDataSource::StateChange);
        m_links << connect(Value, &TDataSet::UpdateData, this, &TDataSource::UpdateData);
        // When the dataset is destroyed, the QPointer turns null and State reports dsInactive. Qt
        // drops the connections along with their sender, so the list is only cleared here.
        m_links << connect(Value, &QObject::destroyed, this, [this] {
            m_links.clear();
            Q_EMIT ActiveChanged();
            Q_EMIT StateChange();
            Q_EMIT DataChange(nullptr);
        });
    }
    // These signals fire even for a null dataset, so the controls clear what they show.
    Q_EMIT ActiveChanged();
    Q_EMIT StateChange();
    Q_EMIT DataChange(nullptr);
}

bool TDataSource::Edit()
{
    if (!m_dataSet || !m_dataSet->Active())
        return false;
    const TDataSetState state = m_dataSet->State();
    if (state == dsEdit || state == dsInsert)
        return true;
    // A browsing dataset switches to edit only when AutoEdit allows it and the dataset can be
    // changed; otherwise it stays browsing. Its Edit may still throw UserError.
    if (!m_autoEdit || !m_dataSet->CanModify())
        return false;
    m_dataSet->Edit();
    return true;
}
