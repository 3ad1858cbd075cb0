/*
 * Binds a line edit to one field of a data source. LoadField copies the field's text in and sets
 * the length and read-only limits. Typed changes put the dataset into edit state and mark the text
 * as modified, and UpdateRecord writes the text back when the source asks for data or the edit is
 * left. The m_loading and m_writing flags stop textChanged and DataChange from feeding each other.
 */
#include "dbcontrols/MyDBEdit.h"

#include "controls/EditRules.h"
#include "controls/Feedback.h"
#include "dbcontrols/DBText.h"
#include "platform/error/UserError.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMetaMethod>

TMyDBEdit::TMyDBEdit(QWidget* parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::textChanged, this, &TMyDBEdit::Change);
    LoadField();
}

TMyDBEdit::~TMyDBEdit()
{
    for (const auto& link : std::as_const(m_links))
        QObject::disconnect(link);
}

void TMyDBEdit::SetDataSource(TDataSource* Value)
{
    if (m_dataSource == Value)
        return;
    for (const auto& link : std::as_const(m_links))
        QObject::disconnect(link);
    m_links.clear();
    m_dataSource = Value;
    if (Value) {
        m_links << connect(Value, &TDataSource::DataChange, this, &TMyDBEdit::DataChange);
        m_links << connect(Value, &TDataSource::StateChange, this, [this] {
            // Leaving edit state (post, cancel) ends any pending change of the text.
            if (m_dataSource && m_dataSource->State() == dsBrowse && m_modified)
                LoadField();
        });
        m_links << connect(Value, &TDataSource::UpdateData, this, &TMyDBEdit::UpdateRecord);
        m_links << connect(Value, &QObject::destroyed, this, [this] { LoadField(); });
    }
    LoadField();
}

void TMyDBEdit::SetDataField(const QString& Value)
{
    m_dataField = Value;
    LoadField();
}

TField* TMyDBEdit::Field() const
{
    if (!m_dataSource || m_dataField.isEmpty())
        return nullptr;
    TDataSet* dataSet = m_dataSource->DataSet();
    // A closed or missing dataset, or an unknown field name, gives no field, and every caller
    // treats that as unbound.
    return dataSet && dataSet->Active() ? dataSet->FindField(m_dataField) : nullptr;
}

void TMyDBEdit::DataChange(TField* Changed)
{
    // The field written from here needs no reloading: the text is what the user typed.
    if (m_writing)
        return;
    // A null Changed means the whole record changed, so the text reloads; a change to another
    // field is ignored.
    if (!Changed || Changed == Field())
        LoadField();
}

void TMyDBEdit::LoadField()
{
    const TField* field = Field();
    m_loading = true;
    setText(DBText::FieldText(field));
    m_loading = false;
    m_modified = false;
    const bool strings = field && field->DataType() == ftString;
    // Only string fields of size 1 to 32766 limit the length, so a size of 30 allows 30
    // characters; every other case keeps QLineEdit's default of 32767.
    setMaxLength(strings && field->Size() > 0 && field->Size() < 32767 ? field->Size() : 32767);
    TDataSet* dataSet = m_dataSource ? m_dataSource->DataSet() : nullptr;
    setReadOnly(!field || field->ReadOnly() || !dataSet || !dataSet->CanModify());
}

bool TMyDBEdit::StartEditing()
{
    if (!m_dataSource || !Field() || isReadOnly())
        return false;
    try {
        // A dataset error is shown and counts as a refusal, so callers can drop the keystroke or
        // text.
        return m_dataSource->Edit();
    } catch (const std::exception& e) {
        EditRules::ShowFailure(this, QString::fromUtf8(e.what()));
        return false;
    }
}

void TMyDBEdit::SetCharFilter(CharFilterType Value)
{
    if (!ChangeCharFilter(Value))
        return;
    UpdEdit();
}

bool TMyDBEdit::ValidData() const
{
    return RuleAccepts(text());
}

void TMyDBEdit::UpdEdit()
{
    ApplyCaseRule(this);
}

bool TMyDBEdit::ChangeCounts() const
{
    // A date counts as changed only once its year has begun with two digits: «12/03» and
    // «12/03/2» are on their way, «12/03/» and «12/03/20» are changes.
    const QString value = text();
    if (CharFilter() != chDate || value.isEmpty())
        return true;
    const QChar separator = TStringCaps::DateSeparator();
    const qsizetype first = value.indexOf(separator);
    const qsizetype second = first < 0 ? -1 : value.indexOf(separator, first + 1);
    // value.size() - second - 1 is the number of characters after the second separator, and any
    // count but one counts: «12/03/2024» has its separator at 5 and gives 4.
    return second >= 0 && value.size() - second - 1 != 1;
}

void TMyDBEdit::Change()
{
    if (m_loading)
        return;
    // Text that arrived without a key (pasted from the menu, dropped) needs the edit state too;
    // when the dataset cannot be edited it goes back to the field's value.
    if (m_dataSource && Field()) {
        const TDataSetState state = m_dataSource->State();
        // Edit state is asked for before ChangeCounts, so even a half-typed date puts the dataset
        // into editing.
        if (state != dsEdit && state != dsInsert && !StartEditing()) {
            LoadField();
            return;
        }
    }
    // A date still being typed stays unmodified, so UpdateRecord writes nothing for it and
    // OnChange is not raised.
    if (!ChangeCounts())
        return;
    m_modified = true;
    Q_EMIT OnChange(this);
}

void TMyDBEdit::UpdateRecord()
{
    if (!m_modified)
        return;
    TField* field = Field();
    if (!field)
        return;
    if (!ValidData())
        throw UserError(QStringLiteral("\"%1\" is not a valid value for field \"%2\"")
                            .arg(text(), field->FieldName()));
    // m_writing makes DataChange ignore the notice this write raises, so the typed text is not
    // replaced. It is reset on both paths before any exception leaves.
    m_writing = true;
    try {
        DBText::SetFieldText(field, text());
    } catch (...) {
        m_writing = false;
        throw;
    }
    m_writing = false;
    // Only a successful write clears the mark, so after a failure the next UpdateData or exit
    // tries again.
    m_modified = false;
}

void TMyDBEdit::keyPressEvent(QKeyEvent* event)
{
    // Escape with pending changes brings back the field's value and selects it; without changes it
    // goes on to the line edit.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && m_modified) {
        LoadField();
        selectAll();
        event->accept();
        return;
    }
    const auto key = EditRules::TypedChar(event);
    // Everything that changes the text first needs the dataset in edit state.
    const bool changes = (key && (key->unicode() >= 32 || key->unicode() == 8)) ||
                         event->matches(QKeySequence::Delete) ||
                         event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut) ||
                         event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo) ||
                         event->matches(QKeySequence::DeleteEndOfWord) ||
                         event->matches(QKeySequence::DeleteStartOfWord) ||
                         event->matches(QKeySequence::DeleteEndOfLine);
    // Character rules other than the date one may consume the key before any edit state is asked
    // for.
    if (key && CharFilter() != chDate && RuleTakesChar(this, *key)) {
        event->accept();
        return;
    }
    if (changes && m_dataSource && Field()) {
        if (key && !DBText::IsValidChar(Field(), *key)) {
            Feedback::Beep();
            event->accept();
            return;
        }
        // When the dataset cannot enter edit state, the key is swallowed so that the text never
        // differs from the field.
        if (!StartEditing()) {
            event->accept();
            return;
        }
    }
    // The date aid decides after the edit state is there, since it may write the text itself.
    if (key && CharFilter() == chDate && RuleTakesChar(this, *key)) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TMyDBEdit::inputMethodEvent(QInputMethodEvent* event)
{
    const QString commit = event->commitString();
    if (!commit.isEmpty() && m_dataSource && Field() && !StartEditing()) {
        event->accept();
        return;
    }
    RuleInputMethod(event, this, [this](QInputMethodEvent* e) { QLineEdit::inputMethodEvent(e); });
}

void TMyDBEdit::keyReleaseEvent(QKeyEvent* event)
{
    QLineEdit::keyReleaseEvent(event);
    UpdEdit();
}

void TMyDBEdit::focusOutEvent(QFocusEvent* event)
{
    if (EditRules::LeavesControl(event))
        DoExit();
    QLineEdit::focusOutEvent(event);
}

void TMyDBEdit::DoExit()
{
    // Text that fails the rule is not written, and the focus goes back to the edit; OnExit is
    // emitted either way.
    if (!ValidData()) {
        Feedback::Beep();
        EditRules::ReturnFocus(this);
    } else {
        try {
            UpdateRecord();
        } catch (const std::exception& e) {
            // The field refused the text: say why, and let the user correct it.
            const QString message = QString::fromUtf8(e.what());
            EditRules::ReturnFocus(this, [this, message] {
                Feedback::ShowMessage(this, message, QStringLiteral("Errore"), QMessageBox::Warning,
                                      QMessageBox::Ok);
            });
        }
    }
    Q_EMIT OnExit(this);
}

void TMyDBEdit::mousePressEvent(QMouseEvent* event)
{
    // Whether OnCustomizeDBEdit has a receiver is passed to IsCustomizeClick, and a click it
    // accepts is reported through that signal instead of reaching the line edit.
    if (IsCustomizeClick(
            event, isSignalConnected(QMetaMethod::fromSignal(&TMyDBEdit::OnCustomizeDBEdit)))) {
        event->accept();
        Q_EMIT OnCustomizeDBEdit(this, this);
        return;
    }
    QLineEdit::mousePressEvent(event);
}
