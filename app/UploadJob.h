#pragma once

#include "app/DeliveryRecord.h"
#include "platform/runlock/FolderLock.h"
#include "platform/zip/ZipWriter.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

class FtpClient;
class TDMFtp;
class QLabel;
class QProgressBar;
class QWidget;
class TConfig;

// The archive one job writes. Its path is built once, so that packing, the upload and the
// removal afterwards all mean the same file, even when the folder field changes meanwhile.
struct JobArchive
{
    QString folder; // the source folder as the job began, canonical (as the lock names it)
    QString name;   // "<prefix> YYYY-MM-DD hh-mm.zip", numbered "(2)" when that is taken
    QString path;   // the folder and the name joined
};

// The job behind Start: first delivers what earlier runs on the folder packed and did not
// deliver (killed, failed, stopped, the window closed), as the delivery record knows it, then
// packs the listed files of the source folder into one dated archive beside them, uploads it
// with the settings of that moment, and removes each archive when the settings ask for that
// and the server holds all of it. It runs on the GUI thread and keeps the window
// alive by pumping its events; the window's busy flag keeps a second job of this window from
// starting, the folder's lock (FolderLock) a job of any other run on the same folder.
class TUploadJob
{
public:
    // The window shows the job: the caption gets the percentage, the bar the progress and the
    // panel the texts, and the window asks about a server that is not trusted.
    TUploadJob(QWidget* window, QProgressBar* bar, QLabel* statusPanel);

    // Why a job with these settings could not upload anywhere (no server or a bad one, a
    // stored password or key passphrase that could not be decrypted), or an empty text when
    // it can start. Asked before anything is packed.
    static QString Refusal(const TConfig& config);

    enum Outcome
    {
        Uploaded,    // the server holds all of the archive
        Failed,      // packing or the upload failed; the status bar says why
        FolderInUse, // another run packs or uploads this folder; nothing was done
        Stopped,     // Stop() ended it; the status bar says where
        NothingWhole // every listed frame was still being written (or a link): none packed
    };
    // Delivers the folder's earlier archives, packs `files` (names in config.LocalDir), uploads
    // the archive and removes each delivered one when asked to. Uploaded means every archive
    // was delivered. An unattended job has nobody to ask about an untrusted server: the upload
    // fails and says how to trust it. A job refused because another run holds the folder shows
    // nothing: FolderInUseText() says why, and the caller says it where its user will read it.
    Outcome Run(TConfig& config, const QStringList& files, bool unattended);

    // Ends the running job at its next turn (between chunks while packing, at the upload's
    // next idle turn): a half-packed archive is removed, an upload leaves only its temporary
    // name on the server and keeps the archive. Run then returns Stopped after showing where
    // it stopped. Does nothing when no job runs.
    void Stop();
    bool IsRunning() const { return m_phase != Phase::Idle; }
    // The question a close asks while a job runs.
    static QString StopQuestion();

    // What a refused job says about the run that holds its folder.
    static QString FolderInUseText(const FolderLockHolder& holder);
    // The holder that refused the last job.
    FolderLockHolder LockHolder;

    // Where every text of the job goes (the window's status functions) and how it lets the
    // window repaint while it works.
    std::function<void(const QString&)> ShowStatus;
    std::function<void(const QString&)> ShowProgress;
    std::function<void()> PumpMessages;

    // Frames left out of the last job's archive, each with the line that said why.
    QStringList LeftOut;

    // Zip64 for this run only (the --zip64 switch), whatever the AllowZip64 setting says.
    bool Zip64Switch = false;
    ZipWriter Zipper;
    // What went wrong in the last upload; empty after one that worked.
    QString UploadError;
    // What the runs of this user packed and did not finish with.
    DeliveryRecord Record;

private:
    // Builds the archive's name and path; false (and said why) when the prefix is unusable.
    bool NameArchive(const TConfig& config, JobArchive& archive);
    // Numbers the name until it is neither a file of the folder nor an archive the record
    // knows: a new archive never takes the place of another.
    void TakeFreeName(JobArchive& archive, const QList<DeliveryEntry>& known);
    // The frames that can be packed now: waits (the window alive, Stop heard) for frames
    // changed within the settle time to settle, up to the wait limit; the others are left
    // out with a line, and kept in the record for the next run.
    QStringList SettledFrames(const TConfig& config, const QString& folder,
                              const QStringList& files);
    void LeaveOut(const QString& line);
    // The earlier archives of the folder, then the new one; the phase tells a stop where it
    // happened.
    Outcome DeliverEarlier(TConfig& config, const QString& folder, bool unattended);
    Outcome DeliverOne(TConfig& config, DeliveryEntry entry, bool unattended);
    Outcome PackAndUpload(TConfig& config, JobArchive archive, const QStringList& files,
                          bool unattended);
    // Whether the earlier archive is still the one the record describes; says why not. An
    // archive whose run ended before its digest was noted gets it now.
    bool StillAsPacked(DeliveryEntry& entry, const QString& path);
    // Keeps the frames left out in the record for the next run; `packed` are no longer held.
    void NoteHeldFrames(const QString& folder, const QStringList& packed);
    // Adds one frame; false when it changed while it was read (then it is out of the archive,
    // and on the last chance left out with a line).
    bool AddFrame(const JobArchive& archive, const QString& item, bool lastChance);
    // Both return true when their step was done completely. Packing leaves out a frame that
    // changed while it was read, and returns the names it packed in `packed`.
    bool PackFiles(const TConfig& config, const JobArchive& archive, const QStringList& files,
                   QStringList& packed);
    bool Upload(TConfig& config, const DeliveryEntry& entry, bool earlier, bool unattended);
    // After a verified delivery: removes what earlier runs left of the archive on this server.
    void RemoveLeftParts(TDMFtp& ftp, const DeliveryEntry& entry);
    // After a verified delivery: the local archive goes when asked, and the record forgets it.
    void Delivered(const TConfig& config, const DeliveryEntry& entry);
    // Runs a change of the record; a record that cannot be written is said, and the job goes
    // on: the delivery matters more than the note about it.
    void Note(const std::function<void()>& change);
    // A step's status text, with the window repainted before the step goes on.
    void Step(const QString& text);
    // Lets the window run; while packing, a stop asked meanwhile aborts the archive.
    void PackingTurn();
    // Where the job stopped, for the status bar; the archive's name, never a temporary one.
    QString StoppedText(const QString& archiveName) const;
    int UploadedPercent() const;

    enum class Phase
    {
        Idle,
        Packing,
        Uploading
    };
    Phase m_phase = Phase::Idle;
    bool m_stopRequested = false;
    QStringList m_held;            // frames of this job kept for the next run
    QString m_packError;           // why packing failed, when it did
    int m_deliveredEarlier = 0;    // archives of earlier runs this job delivered
    int m_stoppedAtPercent = 0;    // how far the bar was when the upload ended
    FtpClient* m_client = nullptr; // the running upload's client
    QString m_uploadServer;        // where the last upload went, as the settings named it
    QString m_uploadHostDir;

    QPointer<QWidget> m_window;
    QPointer<QProgressBar> m_bar;
    QPointer<QLabel> m_statusPanel;
};
