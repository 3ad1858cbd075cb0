// The main window's side of the job: Start and Stop, the keys that start it, a close that
// asks to stop it, and the end of a run from the command line.

#include "app/Main.h"

#include "controls/Feedback.h"
#include "settings/Config.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>

// What the Start button reads while a job runs: pressing it then stops the job.
static QString StopCaption()
{
    return QStringLiteral("Stop");
}

void TMainForm::AskToStopForClose()
{
    if (m_closeRequested || m_askingToStop)
        return; // already stopping, or the question is open
    if (!m_run.Headless) {
        m_askingToStop = true;
        const auto answer =
            Feedback::ShowMessage(this, TUploadJob::StopQuestion(), QStringLiteral("Nebulift"),
                                  QMessageBox::Question, QMessageBox::Yes | QMessageBox::No);
        m_askingToStop = false;
        if (answer != QMessageBox::Yes)
            return;
    }
    m_closeRequested = true;
    if (Busy)
        Job->Stop();
    else
        ExitButtonClick(); // the job ended while the question was open
}

void TMainForm::StopAndClose()
{
    m_closeRequested = true;
    if (Busy) {
        Job->Stop();
        return;
    }
    ShowStatus(QStringLiteral("Stopped before the upload began: nothing was uploaded."));
    if (m_run.Armed())
        EndUnattendedRun(RunFailed);
    else
        ExitButtonClick();
}

void TMainForm::StartButtonClick()
{
    if (Busy || !Config)
        return;
    if (ListBox->count() == 0) {
        // The list only changes when an option does, and nobody changes options in a run from
        // a script: once a scan has found nothing, waiting longer would keep the program
        // running forever.
        if (AutoRunTimer->isActive() && m_scanCompleted) {
            if (m_scanFailed) {
                // The scan has said why the folder could not be read.
                EndUnattendedRun(RunFailed);
                return;
            }
            ShowStatus(QStringLiteral("No matching files in \"%1\": nothing to upload")
                           .arg(Config->LocalDir));
            EndUnattendedRun(RunNothingToUpload);
        }
        return;
    }
    if (const QString refusal = TUploadJob::Refusal(*Config); !refusal.isEmpty()) {
        ShowStatus(refusal);
        if (AutoRunTimer->isActive())
            EndUnattendedRun(RunFailed);
        return;
    }
    const QString startText = StartButton->text();
    // While the job runs the button stops it: a second job cannot start, and the user sees so.
    Busy = true;
    StartButton->setText(StopCaption());
    const TUploadJob::Outcome outcome = Job->Run(*Config, ListedFiles(), m_run.Armed());
    StartButton->setText(startText);
    Busy = false;
    // In the window a box, in a run from a script a line on standard error.
    if (outcome == TUploadJob::FolderInUse)
        ReportError(TUploadJob::FolderInUseText(Job->LockHolder));
    if (AutoRunTimer->isActive())
        EndUnattendedRun(outcome == TUploadJob::Uploaded       ? RunUploaded
                         : outcome == TUploadJob::FolderInUse  ? RunFolderInUse
                         : outcome == TUploadJob::NothingWhole ? RunNothingToUpload
                                                               : RunFailed);
    else if (m_closeRequested)
        ExitButtonClick();
}

void TMainForm::StartOrStopClick()
{
    if (Busy)
        Job->Stop();
    else
        StartButtonClick();
}

void TMainForm::keyPressEvent(QKeyEvent* event)
{
    // Only what no control took arrives here: a focused button presses itself, a list or a
    // field passes Enter on.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        StartFromKeyboard();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void TMainForm::StartFromKeyboard()
{
    // Enter never stops a running job: that stays a deliberate press of Stop.
    if (Busy || !Config || !StartButton->isEnabled())
        return;
    if (TimerShowFiles->isActive()) {
        // Enter right after typing a folder or a type: the list still shows the old choice.
        // It is brought up to date; the user sees what would go before anything goes.
        TimerShowFilesTimer();
        return;
    }
    if (ListBox->count() > 0)
        StartButton->click();
}

void TMainForm::FitStartButton()
{
    const QString caption = StartButton->text();
    int width = 0;
    for (const QString& text : {caption, StopCaption()}) {
        StartButton->setText(text);
        width = qMax(width, StartButton->sizeHint().width());
    }
    StartButton->setText(caption);
    StartButton->setMinimumWidth(width);
}

QStringList TMainForm::ListedFiles() const
{
    QStringList files;
    for (int index = 0; index < ListBox->count(); ++index)
        files << ListBox->item(index)->text();
    return files;
}

void TMainForm::EndUnattendedRun(RunOutcome outcome)
{
    AutoRunTimer->stop();
    m_run.ExitCode = outcome;
    ExitButtonClick();
}
