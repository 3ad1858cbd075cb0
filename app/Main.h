#pragma once

#include "ui_Main.h"

#include "platform/zip/ZipWriter.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <memory>

class QLabel;
class TMyEdit;
class QTimer;
class TConfig;
class TFtpSetupForm;

// The program's one window: the source folder, the list of files the next job packs, the
// options, and the pack-and-upload job. Every option writes straight into the settings record
// and, where it shapes the list, re-arms the delayed scan.
class TMainForm : public QMainWindow, public Ui::TMainForm
{
    Q_OBJECT

public:
    // `parameters` are the command-line parameters without the program name.
    explicit TMainForm(const QStringList& parameters = {}, QWidget* parent = nullptr);
    ~TMainForm() override;

    QString UploadError;
    bool Busy = false;
    std::unique_ptr<TConfig> Config;

    // Controls made in code: the edit bound to the hour up-down, the status bar's one panel,
    // and the two timers.
    TMyEdit* HoursEdit = nullptr;
    QLabel* SBarPanel = nullptr;
    // "Closing when the job ends", shown while a close request waits for the job.
    QLabel* ClosePendingPanel = nullptr;
    QTimer* AutoRunTimer = nullptr;
    QTimer* TimerShowFiles = nullptr;
    QPointer<TFtpSetupForm> FtpSetupForm;
    ZipWriter Zipper;

    void RestartFileScan();
    void PumpMessages();
    // Shows `text` in the status bar (and on standard error during an unattended run).
    void ShowStatus(const QString& text);
    // The same for a progress text, which comes many times a second: the echo is thinned out.
    void ShowProgress(const QString& text);
    void EchoStatus(const QString& text);
    void EchoProgress(const QString& text);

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
    void LocalDirButtonClick();
    void AboutNebulift1Click();
    void HelpClick();

    // The job's steps: both return true when their work was done completely.
    bool PackAndUpload(const QString& folder, const QString& archiveName);
    bool PackFiles(const QString& folder, const QString& archiveName);

    // True once the command line has armed the unattended run.
    bool UnattendedRun() const { return m_unattended; }
    // How an unattended run ended, for the process's exit status.
    enum RunOutcome
    {
        RunUploaded = 0,
        RunFailed = 1,
        RunNothingToUpload = 2
    };
    int ExitCode() const { return m_exitCode; }
    // Tells the window that no display was found and nobody can see or close it.
    void SetHeadless(bool headless) { m_headless = headless; }
    // Zip64 for this run only (the --zip64 switch), whatever the AllowZip64 setting says.
    void SetZip64Switch(bool on) { m_zip64Switch = on; }

Q_SIGNALS:
    // Every text put into the status bar, in order.
    void StatusShown(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void HandleCommandLine();
    void FillControls();
    void ShowSettingsUnreadable(const QString& why);
    void ReportError(const QString& text);
    void SetStatusText(const QString& text);
    void EndUnattendedRun(RunOutcome outcome);

    QStringList m_parameters;
    bool m_shown = false;
    bool m_unattended = false;
    bool m_closeRequested = false;
    bool m_scanCompleted = false;
    bool m_scanFailed = false; // the last scan could not read the source folder
    // Nothing uploaded until a job says so: a run closed before its job reports a failure.
    int m_exitCode = RunFailed;
    bool m_headless = false;
    bool m_zip64Switch = false;
    // True while the controls are filled from the record: their handlers must not take the
    // values the controls could not show.
    bool m_filling = false;
    QElapsedTimer m_progressEcho;
};

extern TMainForm* MainForm;
