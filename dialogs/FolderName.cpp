/*
 * Asks for a folder name and writes it into the caller's string, which is held by reference, only
 * when the dialog is accepted. showEvent runs FormShow once to restore the saved position. done
 * sends every close through FormClose, which copies the name and stores the position. A failure to
 * load or store the position is shown as a message, and the dialog carries on.
 */
#include "dialogs/FolderName.h"

#include "controls/Feedback.h"
#include "platform/error/UserError.h"
#include "settings/Config.h"

TFolderNameForm::TFolderNameForm(QWidget* owner, QString& resultName)
    : QDialog(owner), ResultName(resultName)
{
    setupUi(this);
    connect(FolderEdit, &QLineEdit::textChanged, this, &TFolderNameForm::FolderEditChange);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void TFolderNameForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // showEvent fires on every show, and the flag limits the position load to the first one.
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

void TFolderNameForm::FormShow()
{
    // OK stays enabled until the first change: an empty name is the browser's to refuse.
    TConfig* config = TConfig::Current();
    if (!config)
        return;
    try {
        config->LoadFormPos(this);
    } catch (const UserError& error) {
        Feedback::ShowMessage(this, error.text(), QStringLiteral("Nebulift"),
                              QMessageBox::Critical);
    }
}

void TFolderNameForm::FolderEditChange()
{
    OkButton->setEnabled(!FolderEdit->text().isEmpty());
}

void TFolderNameForm::FormClose()
{
    // The name goes back exactly as typed, blanks included.
    if (result() == QDialog::Accepted)
        ResultName = FolderEdit->text();
    TConfig* config = TConfig::Current();
    if (!config)
        return;
    try {
        config->SaveFormPos(this);
    } catch (const UserError& error) {
        Feedback::ShowMessage(this, error.text(), QStringLiteral("Nebulift"),
                              QMessageBox::Critical);
    }
}

void TFolderNameForm::done(int r)
{
    // The result is set first because FormClose reads result() to decide whether to copy the name,
    // and QDialog::done would only set it afterwards.
    setResult(r);
    FormClose();
    QDialog::done(r);
}
