#pragma once

#include "ui_Main.h"

#include "app/StatusLabel.h"
#include "app/UnattendedRun.h"
#include "app/UploadJob.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <memory>

class QLabel;
class TMyEdit;
class QTimer;
class TConfig;
class TFtpSetupForm;

// The program's one window: the source folder, the list of files the next job packs (kept up
// to date by a delayed scan) and the options; Start hands the list to the job (TUploadJob).
// Every option writes straight into the settings record and, where it shapes the list,
// re-arms the scan.
class TMainForm : public QMainWindow, public Ui::TMainForm
{
    Q_OBJECT

public:
    // `parameters` are the command-line parameters without the program name.
    explicit TMainForm(const QStringList& parameters = {}, QWidget* parent = nullptr);
    ~TMainForm() override;

    bool Busy = false;
    std::unique_ptr<TConfig> Config;

    // Controls made in code: the edit bound to the hour up-down, the status bar's one panel,
    // and the two timers.
    TMyEdit* HoursEdit = nullptr;
    TStatusLabel* SBarPanel = nullptr;
    QTimer* AutoRunTimer = nullptr;
    QTimer* TimerShowFiles = nullptr;
    QPointer<TFtpSetupForm> FtpSetupForm;
    // Packs and uploads what the list holds when Start is pressed.
    std::unique_ptr<TUploadJob> Job;

    void RestartFileScan();
    void PumpMessages();
    // Shows `text` in the status bar (and on standard error during an unattended run).
    void ShowStatus(const QString& text);
    // The same for a progress text, which comes many times a second: the echo is thinned out.
    void ShowProgress(const QString& text);

    // Event handlers, named after their control and event.
    void FormShow();
    void FormClose();
    void ExitButtonClick();
    void LocalDirEditChange();
    void HoursEditChange();
    void CBFileExtChange();
    void PrefixZipEditChange();
    void CBRecentFilesClick();
    void CBDeleteZipClick();
    void FTPSetupButtonClick();
    void TimerShowFilesTimer();
    void StartButtonClick();
    // Start while no job runs, Stop while one does.
    void StartOrStopClick();
    // Ends the running job (SIGTERM, SIGINT); a run still waiting for its job ends without
    // one. Either way the window then closes.
    void StopAndClose();
    void LocalDirButtonClick();
    void AboutNebulift1Click();
    void HelpClick();

    // True once the command line has armed the unattended run.
    bool UnattendedRun() const { return m_run.Armed(); }
    // How an unattended run ended, for the process's exit status.
    enum RunOutcome
    {
        RunUploaded = 0,
        RunFailed = 1,
        RunNothingToUpload = 2,
        RunFolderInUse = 3
    };
    int ExitCode() const { return m_run.ExitCode; }
    // Tells the window that no display was found and nobody can see or close it.
    void SetHeadless(bool headless) { m_run.Headless = headless; }
    // Zip64 for this run only (the --zip64 switch), whatever the AllowZip64 setting says.
    void SetZip64Switch(bool on) { Job->Zip64Switch = on; }

Q_SIGNALS:
    // Every text put into the status bar, in order.
    void StatusShown(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Enter that no control took presses Start (see StartFromKeyboard).
    void keyPressEvent(QKeyEvent* event) override;

private:
    void HandleCommandLine();
    void FillControls();
    void ShowSettingsUnreadable(const QString& why);
    void ReportError(const QString& text);
    void SetStatusText(const QString& text);
    void EndUnattendedRun(RunOutcome outcome);
    // A close during a job: asks whether to stop it, and closes once it ended if so.
    void AskToStopForClose();
    // The names the list shows, in its order: what the job packs.
    QStringList ListedFiles() const;
    // Start as the window's default button: only when the list on screen is the folder's
    // (a scan still due runs first, and Enter then only shows its result) and has files.
    void StartFromKeyboard();
    // The button is as wide as its wider caption, so that Execute and Stop do not shift the
    // controls beside it.
    void FitStartButton();
    // The folder field as the user left it may be half typed: a folder that does not exist is
    // not stored, the last folder that did (with its prefix) is.
    void KeepExistingFolder();

    TUnattendedRun m_run;
    bool m_shown = false;
    bool m_closeRequested = false; // the job was stopped for a close: close when it ends
    bool m_askingToStop = false;
    bool m_scanCompleted = false;
    bool m_scanFailed = false; // the last scan could not read the source folder
    // True while the controls are filled from the record: their handlers must not take the
    // values the controls could not show.
    bool m_filling = false;
    // The last source folder seen to exist and its archive prefix (see KeepExistingFolder).
    QString m_keptFolder;
    QString m_keptPrefix;
};

extern TMainForm* MainForm;
