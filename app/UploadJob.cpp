#include "app/UploadJob.h"

#include "app/Utils.h"
#include "platform/error/UserError.h"
#include "settings/Config.h"
#include "upload/DMFtpData.h"
#include "upload/PeerTrust.h"
#include "upload/TrustDialog.h"

#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QWidget>

TUploadJob::TUploadJob(QWidget* window, QProgressBar* bar, QLabel* statusPanel)
    : m_window(window), m_bar(bar), m_statusPanel(statusPanel)
{
    // Long files keep the window alive while they are compressed, and can be stopped.
    Zipper.setProgressCallback([this] { PackingTurn(); });
}

void TUploadJob::PackingTurn()
{
    if (PumpMessages)
        PumpMessages();
    // The writer throws out of the running call and removes its temporary file.
    if (m_stopRequested && m_phase == Phase::Packing)
        Zipper.abort();
}

void TUploadJob::Stop()
{
    if (!IsRunning())
        return;
    m_stopRequested = true;
    if (m_client != nullptr)
        m_client->cancel();
}

QString TUploadJob::StopQuestion()
{
    return QStringLiteral("Stop the upload? An archive already packed stays in the folder, and "
                          "nothing is left on the server under its name.");
}

QString TUploadJob::StoppedText(const JobArchive& archive) const
{
    if (m_phase == Phase::Packing)
        return QStringLiteral("Stopped while packing: nothing was uploaded.");
    return QStringLiteral("Stopped while uploading \"%1\" at %2%: the archive stays in the "
                          "folder, and nothing is on the server under its name.")
        .arg(archive.name)
        .arg(m_stoppedAtPercent);
}

int TUploadJob::UploadedPercent() const
{
    // The bar is what the user saw; its range is the archive's size, scaled.
    if (!m_bar || m_bar->maximum() <= 0)
        return 0;
    return int(qint64(m_bar->value()) * 100 / m_bar->maximum());
}

QString TUploadJob::Refusal(const TConfig& config)
{
    try {
        // A job that could not upload anywhere says so before it packs anything.
        FtpClient::checkServer(config.FtpServer);
    } catch (const UserError& error) {
        return error.text();
    }
    // A password or passphrase that is unknown, not empty: logging in without it would only
    // fail (or lock the account), and nothing is packed for an upload that cannot happen.
    return PeerTrust::CredentialsProblem(config);
}

bool TUploadJob::NameArchive(const TConfig& config, JobArchive& archive)
{
    archive.folder = config.LocalDir;
    archive.name = ArchiveName(config.PrefixZipFile, QDateTime::currentDateTime());
    if (archive.name.contains(QLatin1Char('/'))) {
        // The prefix names a file: with a "/" the archive would be written, uploaded and
        // deleted somewhere else than the source folder and the remote directory.
        ShowStatus(QStringLiteral("The archive prefix \"%1\" must not contain \"/\".")
                       .arg(config.PrefixZipFile));
        return false;
    }
    if (const QString problem = PrefixProblem(config.PrefixZipFile); !problem.isEmpty()) {
        ShowStatus(problem + u'.');
        return false;
    }
    archive.path = JoinPath(archive.folder, archive.name);
    return true;
}

TUploadJob::Outcome TUploadJob::Run(TConfig& config, const QStringList& files, bool unattended)
{
    JobArchive archive;
    if (!NameArchive(config, archive))
        return Failed;
    // One run per folder, from packing until the archive is gone: two runs would write the
    // same archive here and the same temporary name on the server. The lock is released when
    // this function returns, after the delete, and by the system when the process dies.
    const FolderLock lock(archive.folder);
    if (lock.IsTaken()) {
        LockHolder = lock.Holder();
        return FolderInUse;
    }
    if (!lock.IsHeld()) {
        // Without the lock nothing guards the night against a second run: it is not risked.
        ShowStatus(lock.ErrorString());
        return Failed;
    }
    const Outcome outcome = PackAndUpload(config, archive, files, unattended);
    // Removed only once the server holds all of it: after a failed upload it is the only whole
    // copy. A failed delete is not reported.
    if (config.DeleteZip && outcome == Uploaded)
        QFile::remove(archive.path);
    return outcome;
}

TUploadJob::Outcome TUploadJob::PackAndUpload(TConfig& config, const JobArchive& archive,
                                              const QStringList& files, bool unattended)
{
    m_stopRequested = false;
    m_phase = Phase::Packing;
    bool uploaded = false;
    if (PackFiles(config, archive, files) && !m_stopRequested) {
        m_phase = Phase::Uploading;
        uploaded = Upload(config, archive, unattended);
    }
    // A stop that came after the server had all of it changes nothing.
    const bool stopped = m_stopRequested && !uploaded;
    if (stopped)
        ShowStatus(StoppedText(archive));
    m_phase = Phase::Idle;
    m_stopRequested = false;
    return stopped ? Stopped : uploaded ? Uploaded : Failed;
}

QString TUploadJob::FolderInUseText(const FolderLockHolder& holder)
{
    // A holder whose record could not be read is still a holder; it is named as unknown.
    const QString process = holder.pid > 0 ? QString::number(holder.pid) : QStringLiteral("?");
    const QString started = holder.started.isValid()
                                ? holder.started.toLocalTime().toString(QStringLiteral("HH:mm"))
                                : QStringLiteral("?");
    return QStringLiteral("Another Nebulift run (process %1, started %2) is packing or uploading "
                          "this folder; nothing was done.")
        .arg(process, started);
}

void TUploadJob::Step(const QString& text)
{
    ShowStatus(text);
    PumpMessages();
}

bool TUploadJob::PackFiles(const TConfig& config, const JobArchive& archive,
                           const QStringList& files)
{
    Step(QStringLiteral("Packing ") + archive.name + QStringLiteral("..."));
    try {
        Zipper.setFileName(archive.path);
        Zipper.setBaseDir(archive.folder);
        Zipper.setZip64(config.AllowZip64 || Zip64Switch);
        Zipper.create();
        for (const QString& item : files) {
            Step(QStringLiteral("Adding ") + item + QStringLiteral(" to ") + archive.name +
                 QStringLiteral("..."));
            if (m_stopRequested)
                break;
            Zipper.addFile(JoinPath(archive.folder, item));
        }
        if (m_stopRequested) {
            Zipper.abort();
            return false;
        }
        Zipper.close();
    } catch (const std::exception& error) {
        // A half-written archive in the source folder is worth nothing and looks like a
        // finished one: it goes.
        Zipper.abort();
        if (m_stopRequested)
            return false; // the job says where it stopped
        const auto* userError = dynamic_cast<const UserError*>(&error);
        ShowStatus(userError ? userError->text() : QString::fromLocal8Bit(error.what()));
        return false;
    }
    ShowStatus(QStringLiteral("Packing ") + archive.name + QStringLiteral(" OK"));
    return true;
}

bool TUploadJob::Upload(TConfig& config, const JobArchive& archive, bool unattended)
{
    m_bar->setVisible(true);
    m_bar->setMaximum(100);
    m_bar->setValue(0);
    {
        // The FTP values are read now, after packing, so changes made meanwhile count.
        TDMFtp ftp(m_window, UploadError, m_bar, m_statusPanel, m_window);
        ftp.ShowStatusText = ShowStatus;
        ftp.ShowProgressText = ShowProgress;
        ftp.RenameUploads = config.RenameUploads;
        ftp.Retries = config.Retries;
        PeerTrust::Configure(ftp.Ftp, config);
        // A run from a script has nobody to ask: the upload fails and says how to trust the
        // server. In the window the user decides, and what is trusted for good is kept.
        if (!unattended)
            ftp.AskTrust = [this](const FtpPeerIdentity& identity) {
                return PeerTrust::AskInWindow(m_window, identity);
            };
        ftp.KeepTrust = [&config](const FtpPeerIdentity& identity) {
            PeerTrust::KeepForGood(config, identity);
        };
        m_client = &ftp.Ftp;
        if (m_stopRequested)
            ftp.Ftp.cancel();
        ftp.Upload(archive.path, config.HostDir);
        m_client = nullptr;
    }
    m_stoppedAtPercent = UploadedPercent();
    m_bar->setValue(0);
    m_bar->setVisible(false);

    if (!UploadError.isEmpty()) {
        // A stop is not a failure to report: the job says where it stopped.
        if (!m_stopRequested)
            ShowStatus(UploadError);
        return false;
    }
    return true;
}
