#pragma once

#include "controls/CharRule.h"
#include "controls/TableSource.h"

#include <QComboBox>
#include <QVariant>

// An editable combo box with the character rule of TMyEdit. It differs in three ways: the
// case rule follows every change of the text (also one made by the program), a change of
// rule keeps the text, and leaving it with invalid data shows ErrorMessage when one is set.
class TMyComboBox : public QComboBox, public TCharRule
{
    Q_OBJECT
    Q_PROPERTY(TStringCaps::CharFilterType CharFilter READ CharFilter WRITE SetCharFilter RESET
                   ResetCharFilter DESIGNABLE true)
    Q_PROPERTY(TStringCaps::DateAgeType DateAge READ DateAge WRITE SetDateAge RESET ResetDateAge
                   DESIGNABLE true)
    Q_PROPERTY(bool Required READ Required WRITE SetRequired DESIGNABLE true)
    Q_PROPERTY(bool ExactListValue READ ExactListValue WRITE SetExactListValue DESIGNABLE true)
    Q_PROPERTY(QString ErrorMessage READ ErrorMessage WRITE SetErrorMessage DESIGNABLE true)
    Q_PROPERTY(bool CanCustomize READ CanCustomize WRITE SetCanCustomize DESIGNABLE true)

public:
    explicit TMyComboBox(QWidget* parent = nullptr);
    ~TMyComboBox() override;

    // Kept for the forms and the application; the box itself does not act on them.
    bool Required() const { return m_required; }
    void SetRequired(bool Value) { m_required = Value; }
    bool ExactListValue() const { return m_exactListValue; }
    void SetExactListValue(bool Value) { m_exactListValue = Value; }
    // Shown in a box captioned "Errore" when the user leaves the box with invalid data.
    QString ErrorMessage() const { return m_errorMessage; }
    void SetErrorMessage(const QString& Value) { m_errorMessage = Value; }

    bool ValidData() const;
    // Called after every change of the text; applies the case rule. Descendants that
    // complete the text as it is typed do their work here.
    virtual void UpdEdit();
    // Appends the values of a table's column (or of SqlText's answer) to the list, selects
    // none, and fits the drop-down to up to 25 rows. Nothing when FieldName is empty, or both
    // TableName and SqlText are. Database errors throw UserError; the items appended before
    // stay.
    virtual void LoadFromTable(const TTableSource& Database, const QString& TableName,
                               const QString& FieldName, const QString& SqlText);
    // The ReturnFieldName value of the row whose MatchFieldName equals the text (a null
    // QVariant when none); the whole number 0, without asking the database, when a name or the
    // text is empty.
    virtual QVariant LoadCodiceFromTable(const TTableSource& Database, const QString& TableName,
                                         const QString& MatchFieldName,
                                         const QString& ReturnFieldName, const QString& SqlText);

    // The setter names that uic generates for the properties above (TCharRule has the rule's).
    void setRequired(bool Value) { SetRequired(Value); }
    void setExactListValue(bool Value) { SetExactListValue(Value); }
    void setErrorMessage(const QString& Value) { SetErrorMessage(Value); }

Q_SIGNALS:
    // Ctrl + Shift + left click while CanCustomize is set; replaces the ordinary mouse press.
    void OnCustomizeComboBox(QObject* Sender, TMyComboBox* CBox);
    // The box has been left (after validation), like the toolkit's exit event.
    void OnExit(QObject* Sender);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Validation when the focus moves to another control of the window.
    virtual void DoExit();
    // Shows Text as it is, without UpdEdit: for a text that comes from the data rather than
    // from the user, which must not be completed or searched for.
    void ShowTextAsIs(const QString& Text);

private:
    void Change();
    bool Customize(QMouseEvent* event);

    bool m_required = false;
    // Starts true, and Designer stores a false value like any other change, so a form
    // that clears it gets it cleared.
    bool m_exactListValue = true;
    QString m_errorMessage;
    bool m_updating = false;
};
