#include "app/UploadJob.h"

#include "app/FrameCheck.h"
#include "app/FrameSettle.h"
#include "app/Utils.h"
#include "platform/error/UserError.h"
#include "platform/fileattr/FileAttributes.h"
#include "platform/zip/SourceFile.h"
#include "settings/Config.h"
#include "upload/ArchiveDigest.h"
#include "upload/DMFtpData.h"
#include "upload/PeerTrust.h"
#include "upload/TrustDialog.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include <algorithm>

#include <sys/stat.h>

TUploadJob::TUploadJob(QWidget* window, QProgressBar* bar, QLabel* statusPanel)
    : m_window(window), m_bar(bar), m_statusPanel(statusPanel)
{
    // Long files keep the window alive while they are compressed, and can be stopped.
    Zipper.setProgressCallback([this] { PackingTurn(); });
    Zipper.setNoticeCallback([this](const QString& line) {
        if (ShowStatus)
            ShowStatus(line);
    });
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
    return QStringLiteral(
        "Stop the upload? The archive stays in the folder and the next run continues it.");
}

QString TUploadJob::StoppedText(const QString& archiveName) const
{
    if (m_phase == Phase::Packing)
        return QStringLiteral("Stopped while packing: nothing was uploaded.");
    return QStringLiteral("Stopped while uploading \"%1\" at %2%: the archive stays in the "
                          "folder, and nothing is on the server under its name.")
        .arg(archiveName)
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
    // The folder as the lock and the record name it: a run through a link, with a trailing
    // "/" or through a re-pointed link finds what another spelling left.
    archive.folder = FolderLock::CanonicalFolder(config.LocalDir);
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

void TUploadJob::TakeFreeName(JobArchive& archive, const QList<DeliveryEntry>& known)
{
    const QString wanted = archive.name;
    for (int number = 1; number <= 999; ++number) {
        const QString name = TDMFtp::NumberedName(wanted, number);
        const QString path = JoinPath(archive.folder, name);
        struct stat st
        {
        };
        const bool exists = ::lstat(EncodeFileName(path).constData(), &st) == 0;
        const bool recorded = std::any_of(known.cbegin(), known.cend(),
                                          [&](const DeliveryEntry& e) { return e.name == name; });
        if (exists || recorded)
            continue;
        if (number > 1)
            ShowStatus(
                QStringLiteral("%1 is taken in the folder; this archive is %2.").arg(wanted, name));
        archive.name = name;
        archive.path = path;
        return;
    }
    throw UserError(QStringLiteral("No free name for the archive \"%1\" in \"%2\": the names up "
                                   "to \"%3\" are all taken.")
                        .arg(wanted, archive.folder, TDMFtp::NumberedName(wanted, 999)));
}

void TUploadJob::LeaveOut(const QString& line)
{
    LeftOut << line;
    ShowStatus(line);
}

QStringList TUploadJob::SettledFrames(const TConfig& config, const QString& folder,
                                      const QStringList& files)
{
    FrameSettle settle;
    settle.SettleSeconds = config.SettleSeconds;
    settle.WaitSeconds = config.SettleWaitSeconds;
    settle.StopRequested = [this] { return m_stopRequested; };
    settle.PumpMessages = PumpMessages;
    settle.ShowProgress = ShowProgress;
    const FrameSettle::Outcome outcome = settle.Settle(folder, files);
    for (const QString& line : outcome.leftOut)
        LeaveOut(line);
    m_held << outcome.held;
    return outcome.ready;
}

namespace {

// A stop outweighs a failure, which outweighs a delivery.
TUploadJob::Outcome Worse(TUploadJob::Outcome a, TUploadJob::Outcome b)
{
    for (const TUploadJob::Outcome worst : {TUploadJob::Stopped, TUploadJob::Failed}) {
        if (a == worst || b == worst)
            return worst;
    }
    return TUploadJob::Uploaded;
}

} // namespace

TUploadJob::Outcome TUploadJob::Run(TConfig& config, const QStringList& files, bool unattended)
{
    JobArchive archive;
    if (!NameArchive(config, archive))
        return Failed;
    // One run per folder, from the first delivery until the last archive is gone: two runs
    // would deliver the same archives, write the same archive here and the same temporary
    // name on the server. The lock is released when this function returns, and by the system
    // when the process dies.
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
    // Other folders' entries that nobody will come back for; at most once a day.
    Note([&] { Record.PruneOthers(); });
    m_stopRequested = false;
    m_held.clear();
    LeftOut.clear();
    m_deliveredEarlier = 0;
    Outcome outcome = DeliverEarlier(config, archive.folder, unattended);
    if (outcome != Stopped) {
        const Outcome packed = PackAndUpload(config, archive, files, unattended);
        // An earlier archive that went out is a delivery even when no frame was whole now.
        outcome = packed == NothingWhole && m_deliveredEarlier > 0 ? outcome
                  : packed == NothingWhole && outcome == Uploaded  ? NothingWhole
                                                                   : Worse(outcome, packed);
    }
    m_phase = Phase::Idle;
    m_stopRequested = false;
    return outcome;
}

TUploadJob::Outcome TUploadJob::DeliverEarlier(TConfig& config, const QString& folder,
                                               bool unattended)
{
    QList<DeliveryEntry> left;
    try {
        left = Record.Undelivered(folder);
    } catch (const UserError& error) {
        ShowStatus(error.text());
        return Failed;
    }
    if (!Record.Notice.isEmpty())
        ShowStatus(Record.Notice);
    Outcome outcome = Uploaded;
    for (const DeliveryEntry& entry : std::as_const(left)) {
        outcome = Worse(outcome, DeliverOne(config, entry, unattended));
        if (outcome == Stopped)
            break;
    }
    return outcome;
}

bool TUploadJob::StillAsPacked(DeliveryEntry& entry, const QString& path)
{
    const QFileInfo info(path);
    // Its run ended while packing: nothing ever had the name, and there is nothing to say.
    if (entry.state == DeliveryEntry::Packing && !info.exists() && !info.isSymLink())
        return false;
    if (entry.state == DeliveryEntry::Packing && info.isFile() && !info.isSymLink()) {
        // Its run was ended between placing the archive and noting its digest. Only a
        // complete archive ever gets its name, so it is taken as it is now.
        try {
            entry.size = info.size();
            entry.sha256 = ArchiveDigest::OfFile(path, FtpChecksum::Sha256);
            entry.state = DeliveryEntry::Packed;
            Record.Put(entry);
            return true;
        } catch (const UserError& error) {
            ShowStatus(error.text());
            return false;
        }
    }
    bool same = info.isFile() && info.size() == entry.size;
    try {
        // Read once: packing's digest is gone with the run that packed it.
        same = same && ArchiveDigest::OfFile(path, FtpChecksum::Sha256) == entry.sha256;
    } catch (const UserError&) {
        same = false;
    }
    if (!same)
        // Not the archive that run packed any more: it is left as it is, and forgotten.
        ShowStatus(QStringLiteral("%1, left by an earlier run, is %2; it is not uploaded.")
                       .arg(entry.name, info.exists() ? QStringLiteral("changed since")
                                                      : QStringLiteral("no longer in the folder")));
    return same;
}

TUploadJob::Outcome TUploadJob::DeliverOne(TConfig& config, DeliveryEntry entry, bool unattended)
{
    if (!StillAsPacked(entry, JoinPath(entry.folder, entry.name))) {
        Note([&] { Record.Forget(entry.folder, entry.name); });
        return Uploaded;
    }
    Step(QStringLiteral("Delivering %1, left by an earlier run").arg(entry.name));
    m_phase = Phase::Uploading;
    if (Upload(config, entry, true, unattended)) {
        Delivered(config, entry);
        ++m_deliveredEarlier;
        return Uploaded;
    }
    if (!m_stopRequested)
        return Failed;
    ShowStatus(StoppedText(entry.name));
    return Stopped;
}

TUploadJob::Outcome TUploadJob::PackAndUpload(TConfig& config, JobArchive archive,
                                              const QStringList& files, bool unattended)
{
    m_phase = Phase::Packing;
    const QStringList frames = SettledFrames(config, archive.folder, files);
    NoteHeldFrames(archive.folder, {});
    if (m_stopRequested) {
        ShowStatus(StoppedText(archive.name));
        return Stopped;
    }
    if (frames.isEmpty()) {
        ShowStatus(QStringLiteral("No frame is ready to pack: nothing was packed."));
        return NothingWhole;
    }
    // The name is taken in the record before packing begins: an archive packed while the
    // record cannot be written would never be delivered by a later run, so it is not packed.
    DeliveryEntry entry;
    entry.folder = archive.folder;
    entry.state = DeliveryEntry::Packing;
    entry.token = TDMFtp::NewPartToken();
    try {
        TakeFreeName(archive, Record.Entries(archive.folder));
        entry.name = archive.name;
        Record.Put(entry);
    } catch (const UserError& error) {
        ShowStatus(error.text() + QStringLiteral(" Nothing was packed."));
        return Failed;
    }
    bool uploaded = false;
    QStringList packed;
    const bool complete = PackFiles(config, archive, frames, packed) && !m_stopRequested;
    NoteHeldFrames(archive.folder, packed);
    if (complete) {
        // Recorded before anything is stored, so that a run killed from here on leaves an
        // archive the next run knows and delivers.
        entry.size = qint64(Zipper.digest().size);
        entry.sha256 = Zipper.digest().sha256;
        entry.state = DeliveryEntry::Packed;
        Note([&] { Record.Put(entry); });
        m_phase = Phase::Uploading;
        uploaded = Upload(config, entry, false, unattended);
        if (uploaded)
            Delivered(config, entry);
    } else {
        // Nothing was placed under the name: it is free again.
        Note([&] { Record.Forget(archive.folder, archive.name); });
    }
    // A stop that came after the server had all of it changes nothing.
    const bool stopped = m_stopRequested && !uploaded;
    if (stopped)
        ShowStatus(StoppedText(archive.name));
    if (!complete && !stopped && packed.isEmpty() && !m_held.isEmpty() && m_packError.isEmpty())
        return NothingWhole;
    return stopped ? Stopped : uploaded ? Uploaded : Failed;
}

void TUploadJob::NoteHeldFrames(const QString& folder, const QStringList& packed)
{
    if (m_held.isEmpty() && packed.isEmpty())
        return;
    Note([&] { Record.UpdateHeldFrames(folder, m_held, packed); });
}

void TUploadJob::Delivered(const TConfig& config, const DeliveryEntry& entry)
{
    // Removed only once the server holds all of it: until then it is the only whole copy. A
    // failed delete is not reported.
    if (config.DeleteZip)
        QFile::remove(JoinPath(entry.folder, entry.name));
    // The temporary name it was stored under is its final name now.
    const DeliveryEntry::Part stored{m_uploadServer, m_uploadHostDir, entry.token};
    Note([&] {
        Record.SetState(entry.folder, entry.name, DeliveryEntry::Delivered);
        Record.RemoveParts(entry.folder, entry.name, {stored});
    });
}

void TUploadJob::Note(const std::function<void()>& change)
{
    try {
        change();
    } catch (const UserError& error) {
        ShowStatus(error.text());
    }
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
                           const QStringList& files, QStringList& packed)
{
    m_packError.clear();
    Step(QStringLiteral("Packing ") + archive.name + QStringLiteral("..."));
    try {
        Zipper.setFileName(archive.path);
        Zipper.setBaseDir(archive.folder);
        Zipper.setZip64(config.AllowZip64 || Zip64Switch);
        Zipper.setFitsCompression(config.FitsCompression);
        Zipper.setNightLog(config.NightLog);
        Zipper.create();
        QStringList changed;
        for (const QString& item : files) {
            Step(QStringLiteral("Adding ") + item + QStringLiteral(" to ") + archive.name +
                 QStringLiteral("..."));
            if (m_stopRequested)
                break;
            if (AddFrame(archive, item, false))
                packed << item;
            else
                changed << item;
        }
        // A frame written to while it was read gets one more chance once it has settled.
        if (!changed.isEmpty() && !m_stopRequested) {
            for (const QString& item : SettledFrames(config, archive.folder, changed)) {
                if (m_stopRequested)
                    break;
                if (AddFrame(archive, item, true))
                    packed << item;
            }
        }
        if (m_stopRequested || packed.isEmpty()) {
            Zipper.abort();
            if (!m_stopRequested)
                ShowStatus(QStringLiteral("No frame stayed whole while it was read: nothing was "
                                          "packed."));
            return false;
        }
        Zipper.close();
    } catch (const std::exception& error) {
        // A half-written archive in the source folder is worth nothing and looks like a
        // finished one: it goes.
        Zipper.abort();
        packed.clear();
        if (m_stopRequested)
            return false; // the job says where it stopped
        const auto* userError = dynamic_cast<const UserError*>(&error);
        m_packError = userError ? userError->text() : QString::fromLocal8Bit(error.what());
        ShowStatus(m_packError);
        return false;
    }
    ShowStatus(QStringLiteral("Packing ") + archive.name + QStringLiteral(" OK"));
    return true;
}

bool TUploadJob::AddFrame(const JobArchive& archive, const QString& item, bool lastChance)
{
    try {
        Zipper.addFile(JoinPath(archive.folder, item));
        return true;
    } catch (const SourceChanged&) {
        // Taken back out of the archive: the rest of the night goes on.
        if (lastChance) {
            LeaveOut(LeftOutText(item, FrameLook::Of(FrameLook::Recent)));
            m_held << item;
        }
        return false;
    }
}

bool TUploadJob::Upload(TConfig& config, const DeliveryEntry& entry, bool earlier, bool unattended)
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
        ftp.RetryPausesMs.clear();
        for (const qint32 seconds : config.RetryPauses)
            ftp.RetryPausesMs << seconds * 1000;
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
        // The archive's own temporary name, the same in every run that delivers it, is in the
        // record before anything is stored under it.
        ftp.PartToken = entry.token;
        m_uploadServer = config.FtpServer;
        m_uploadHostDir = config.HostDir;
        Note([&] {
            if (ftp.RenameUploads)
                Record.AddPart(entry.folder, entry.name,
                               {m_uploadServer, m_uploadHostDir, entry.token});
            Record.SetState(entry.folder, entry.name, DeliveryEntry::Uploading);
        });
        // An earlier run's part is continued where its beginning checks out. The digest from
        // packing spares the check after the store a reading of the archive.
        ftp.ContinueEarlierPart = earlier;
        ftp.ArchiveSha256 = entry.sha256;
        if (!earlier)
            ftp.ArchiveCrc32 = Zipper.digest().crc32;
        m_client = &ftp.Ftp;
        if (m_stopRequested)
            ftp.Ftp.cancel();
        ftp.Upload(JoinPath(entry.folder, entry.name), m_uploadHostDir);
        if (UploadError.isEmpty())
            RemoveLeftParts(ftp, entry);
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

void TUploadJob::RemoveLeftParts(TDMFtp& ftp, const DeliveryEntry& entry)
{
    // Temporary files that earlier runs left of this archive on this server, in folders the
    // settings named then; the one just stored is its final name now. Ours on other servers
    // wait for a run that uploads there.
    const DeliveryEntry::Part stored{m_uploadServer, m_uploadHostDir, entry.token};
    QList<DeliveryEntry::Part> removed;
    for (const DeliveryEntry::Part& part : entry.parts) {
        if (part == stored || part.server != m_uploadServer)
            continue;
        if (ftp.RemoveRemote(part.hostDir, {TDMFtp::PartName(entry.name, part.token)})) {
            removed.append(part);
            continue;
        }
        // The archive is delivered all the same; the record keeps the file for the next run.
        ShowStatus(UploadError);
        UploadError.clear();
    }
    Note([&] { Record.RemoveParts(entry.folder, entry.name, removed); });
}
