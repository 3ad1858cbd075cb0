#include "FtpSetup.h"

#include "Config.h"

TFtpSetupForm::TFtpSetupForm(QWidget* owner) : QDialog(owner)
{
    setupUi(this);
    connect(ServerEdit, &QLineEdit::textChanged, this, &TFtpSetupForm::ServerEditChange);
    connect(UserIdEdit, &QLineEdit::textChanged, this, &TFtpSetupForm::UserIdEditChange);
    connect(PasswordEdit, &QLineEdit::textChanged, this, &TFtpSetupForm::PasswordEditChange);
    connect(ServerDirEdit, &QLineEdit::textChanged, this, &TFtpSetupForm::ServerDirEditChange);
    // One "*" per character, whatever bullet the style would pick.
    PasswordEdit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    // The dialog keeps no position of its own: it always opens at the screen's top left.
    move(0, 0);
}

void TFtpSetupForm::ServerEditChange()
{
    if (TConfig* config = TConfig::Current())
        config->FtpServer = ServerEdit->text();
}

void TFtpSetupForm::UserIdEditChange()
{
    if (TConfig* config = TConfig::Current())
        config->UserId = UserIdEdit->text();
}

void TFtpSetupForm::PasswordEditChange()
{
    if (TConfig* config = TConfig::Current())
        config->Password = PasswordEdit->text();
}

void TFtpSetupForm::ServerDirEditChange()
{
    if (TConfig* config = TConfig::Current())
        config->HostDir = ServerDirEdit->text();
}
