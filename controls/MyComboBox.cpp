#include "controls/MyComboBox.h"

#include "controls/EditRules.h"
#include "controls/Feedback.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QTimer>

TMyComboBox::TMyComboBox(QWidget* parent) : QComboBox(parent)
{
    setEditable(true);
    // Like the classic combo box, Enter keeps the text without adding it to the list.
    setInsertPolicy(QComboBox::NoInsert);
    // Connected after the combo box's own handling, so that editTextChanged reaches its
    // receivers first and the case rule follows it.
    connect(lineEdit(), &QLineEdit::textChanged, this, &TMyComboBox::Change);
    // Clicks on the text go to the edit part, not to the box.
    lineEdit()->installEventFilter(this);
}

TMyComboBox::~TMyComboBox() = default;

bool TMyComboBox::ValidData() const
{
    return RuleAccepts(currentText());
}

void TMyComboBox::UpdEdit()
{
    if (QLineEdit* edit = lineEdit())
        ApplyCaseRule(edit);
}

void TMyComboBox::LoadFromTable(const TTableSource& Database, const QString& TableName,
                                const QString& FieldName, const QString& SqlText)
{
    if (FieldName.isEmpty() || (TableName.isEmpty() && SqlText.isEmpty()))
        return;
    int rows = 0;
    Database.ReadValues(TableName, FieldName, SqlText, [this, &rows](const QString& Value) {
        addItem(Value);
        ++rows;
    });
    setCurrentIndex(-1);
    // A short list drops down whole; a long one keeps the height the form gave it.
    if (rows <= 25)
        setMaxVisibleItems(rows);
}

QVariant TMyComboBox::LoadCodiceFromTable(const TTableSource& Database, const QString& TableName,
                                          const QString& MatchFieldName,
                                          const QString& ReturnFieldName, const QString& SqlText)
{
    const QString text = currentText();
    if (TableName.isEmpty() || MatchFieldName.isEmpty() || ReturnFieldName.isEmpty() ||
        text.isEmpty())
        return QVariant(0);
    return Database.ReadMatch(TableName, MatchFieldName, ReturnFieldName, SqlText, text);
}

void TMyComboBox::Change()
{
    // UpdEdit changes the text, which comes back here; one pass is enough.
    if (m_updating)
        return;
    m_updating = true;
    UpdEdit();
    m_updating = false;
}

void TMyComboBox::ShowTextAsIs(const QString& Text)
{
    const bool updating = m_updating;
    m_updating = true;
    setEditText(Text);
    m_updating = updating;
}

void TMyComboBox::keyPressEvent(QKeyEvent* event)
{
    QLineEdit* edit = lineEdit();
    if (!edit || !RuleTakesKey(edit, event))
        QComboBox::keyPressEvent(event);
}

void TMyComboBox::inputMethodEvent(QInputMethodEvent* event)
{
    RuleInputMethod(event, lineEdit(),
                    [this](QInputMethodEvent* e) { QComboBox::inputMethodEvent(e); });
}

void TMyComboBox::focusOutEvent(QFocusEvent* event)
{
    if (EditRules::LeavesControl(event)) {
        // A descendant's exit work may fail in its database; that failure is shown like any
        // error that reaches the top, never thrown through the toolkit's event handling.
        try {
            DoExit();
        } catch (const std::exception& e) {
            EditRules::ShowFailure(this, QString::fromUtf8(e.what()));
        }
    }
    QComboBox::focusOutEvent(event);
}

void TMyComboBox::DoExit()
{
    if (!ValidData()) {
        // The box waits until the focus change under way is over: a modal loop inside it
        // would see the focus half moved.
        const QString message = m_errorMessage;
        if (message.isEmpty())
            Feedback::Beep();
        EditRules::ReturnFocus(this, [this, message] {
            // "Errore" is the library's own caption, in Italian like the forms that use it.
            if (!message.isEmpty())
                Feedback::ShowMessage(this, message, QStringLiteral("Errore"), QMessageBox::NoIcon,
                                      QMessageBox::Ok);
        });
    }
    Q_EMIT OnExit(this);
}

bool TMyComboBox::Customize(QMouseEvent* event)
{
    if (!IsCustomizeClick(
            event, isSignalConnected(QMetaMethod::fromSignal(&TMyComboBox::OnCustomizeComboBox))))
        return false;
    event->accept();
    Q_EMIT OnCustomizeComboBox(this, this);
    return true;
}

void TMyComboBox::mousePressEvent(QMouseEvent* event)
{
    if (!Customize(event))
        QComboBox::mousePressEvent(event);
}

bool TMyComboBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lineEdit() && event->type() == QEvent::MouseButtonPress &&
        Customize(static_cast<QMouseEvent*>(event)))
        return true;
    return QComboBox::eventFilter(watched, event);
}
