#pragma once

#include "ui_FtpSetup.h"

#include <QDialog>

// The four FTP settings. Each field goes straight into the settings record as it is typed,
// so OK and Cancel only close the dialog; it lives as long as the main window.
class TFtpSetupForm : public QDialog, public Ui::TFtpSetupForm
{
    Q_OBJECT

public:
    explicit TFtpSetupForm(QWidget* owner);

    void ServerEditChange();
    void UserIdEditChange();
    void PasswordEditChange();
    void ServerDirEditChange();
};
