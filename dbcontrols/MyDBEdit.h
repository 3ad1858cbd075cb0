#pragma once

#include "controls/CharRule.h"
#include "data/DataSource.h"

#include <QLineEdit>
#include <QPointer>
#include <QVariant>

// The validating edit bound to a field of a dataset: it shows the field of the current record
// and follows every move, puts the dataset into edit state as soon as the user changes the
// text, and writes the text into the field when the user leaves it (or when the dataset
// posts). Escape brings the field's value back.
//
// The character rule, date aid, validation and customise gesture are those of TMyEdit, with
// two differences: a new rule keeps the text, and with the date rule a half-typed date
// («12/03», «12/03/2») does not yet count as a change of the field (OnChange stays quiet and
// nothing is marked modified until the year has at least two digits).
//
// Invalid text is never written into the field: leaving beeps and takes the focus back, and a
// post while the text is invalid fails with an error naming the field.
class TMyDBEdit : public QLineEdit, public TCharRule
{
    Q_OBJECT
    Q_PROPERTY(QString DataField READ DataField WRITE SetDataField DESIGNABLE true)
    Q_PROPERTY(TStringCaps::CharFilterType CharFilter READ CharFilter WRITE SetCharFilter RESET
                   ResetCharFilter DESIGNABLE true)
    Q_PROPERTY(TStringCaps::DateAgeType DateAge READ DateAge WRITE SetDateAge RESET ResetDateAge
                   DESIGNABLE true)
    Q_PROPERTY(bool CanCustomize READ CanCustomize WRITE SetCanCustomize DESIGNABLE true)

public:
    explicit TMyDBEdit(QWidget* parent = nullptr);
    ~TMyDBEdit() override;

    TDataSource* DataSource() const { return m_dataSource; }
    void SetDataSource(TDataSource* Value);
    QString DataField() const { return m_dataField; }
    void SetDataField(const QString& Value);
    // The bound field, when the dataset is open and has it.
    TField* Field() const;

    // A new rule (see TCharRule) keeps the text and gives it the case rule.
    void SetCharFilter(CharFilterType Value) override;

    bool ValidData() const;
    void UpdEdit();
    // Whether the text holds a change not yet written into the field.
    bool Modified() const { return m_modified; }
    // Writes a pending change into the field; throws UserError when the text is invalid or
    // does not convert. Nothing when there is no change.
    void UpdateRecord();

    // The setter name that uic generates for DataField (TCharRule has the rule's).
    void setDataField(const QString& Value) { SetDataField(Value); }

Q_SIGNALS:
    // Ctrl + Shift + left click while CanCustomize is set; replaces the ordinary mouse press.
    void OnCustomizeDBEdit(QObject* Sender, TMyDBEdit* Edt);
    // The text has changed in a way that counts as a change of the field (see the date rule).
    void OnChange(QObject* Sender);
    // The edit has been left (after validation and writing the field).
    void OnExit(QObject* Sender);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    virtual void DoExit();

private:
    void DataChange(TField* Changed);
    void LoadField();
    bool StartEditing();
    void Change();
    bool ChangeCounts() const;

    QPointer<TDataSource> m_dataSource;
    QList<QMetaObject::Connection> m_links;
    QString m_dataField;
    bool m_modified = false;
    bool m_loading = false;
    bool m_writing = false;
};
