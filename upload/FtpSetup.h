#pragma once

#include "ui_FtpSetup.h"

#include <QDialog>

#include <optional>

class FtpClient;
class TConfig;

// The FTP settings: server, user, password, remote folder, protocol, passive mode, and for
// SFTP a private key file with its passphrase and the number of channels a store uses. Each field
// goes straight into the settings record as it is typed, so OK and Cancel only close the dialog; it
// lives as long as the main window. "Test connection" tries the settings as they stand; "Stop
// test", OK and Cancel stop a test that cannot finish.
class TFtpSetupForm : public QDialog, public Ui::TFtpSetupForm
{
    Q_OBJECT

public:
    explicit TFtpSetupForm(QWidget* owner);

    void ServerEditChange();
    void UserIdEditChange();
    void PasswordEditChange();
    void ServerDirEditChange();
    void CBProtocolChange();
    void CBPassiveModeClick();
    void KeyFileEditChange();
    void PassphraseEditChange();
    void StreamsSpinEditChange();
    void KeyFileButtonClick();
    void TestButtonClick();
    void StopTestButtonClick();

    // Shows the protocol, passive mode, key file, passphrase and streams of the record; the record
    // keeps a stored protocol number this version does not know.
    void ShowSecureSettings();
    // True while a connection test runs.
    bool Testing() const { return m_testing; }
    // How long the test waits at most to connect and log in, and for each reply: a test
    // that hangs for minutes tells the user less than one that says the server is silent.
    int TestTimeoutMs = 30000;

public Q_SLOTS:
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Empties the line under "Test connection" when it holds a test's result.
    void ClearTestResult();
    // Empties that line whatever it holds (a result or a note about the stored settings).
    void ClearResultLine();
    // Enables the fields that the chosen protocol uses.
    void UpdateProtocolFields();
    // The connection test on `config`: what worked, or what failed, or that it was stopped.
    QString RunTest(TConfig& config);
    void ShowTestResult(const QString& result);

    bool m_updating = false;
    bool m_testing = false;
    bool m_resultShown = false;
    FtpClient* m_client = nullptr; // the test's, while it runs
    // The result a close asked for during a test, given when the test has ended.
    std::optional<int> m_closeWith;
};
