#pragma once

#include "platform/ftp/FtpClient.h"
#include "upload/FtpProgress.h"
#include "upload/PeerTrust.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QWidget;

// Uploads one archive to one folder of one FTP server and shows the progress in the
// caller's window: texts in the status-bar label, the percentage in the window caption and
// a progress bar. Created for one upload, Upload called once, destroyed right after.
// Failures are never thrown: they land in the caller's error text.
class TDMFtp : public QObject
{
    Q_OBJECT

public:
    TDMFtp(QObject* owner, QString& ErrorText, QProgressBar* ProgressBar, QLabel* StatusPanel,
           QWidget* CaptionControl);
    ~TDMFtp() override;

    // Stores the archive at `archivePath` as hostDir/<its name> on the server the client is
    // set to: server, user and password come from Ftp, set once by the caller (for the job,
    // PeerTrust::Configure from the settings). A path that names no file does nothing but
    // restore the caption.
    void Upload(const QString& archivePath, const QString& hostDir);

    // Lets the window repaint and react: three passes over the pending events.
    void PumpMessages();

    // The FTP client; its limits may be changed before Upload.
    FtpClient Ftp;

    // The archive is stored under PartName and renamed to its own name once it is complete
    // and checked, so that nobody collecting files on the server ever picks up half an
    // archive. A file already under that name is never replaced (see DeliveredName), and the
    // name is checked once more after the rename, where another upload of an archive with
    // the same name may have landed meanwhile. Off for servers that cannot rename: the store
    // then goes to the archive's own name directly.
    bool RenameUploads = true;
    // How often a store that broke off (connection lost, stalled) is continued on a new
    // connection from what the server already holds, and the pause before each attempt; the
    // last pause serves any further ones.
    int Retries = 3;
    QList<int> RetryPausesMs{5000, 15000, 45000};

    // ".<archive name>.<token>.part": hidden in listings, and no collector's pattern for
    // archives matches it. The token is the run's own, so that two runs, or two machines,
    // storing an archive of the same name into one folder never write the same file.
    static QString PartName(const QString& zipName, const QString& token);
    // Eight random hex digits.
    static QString NewPartToken();
    // The token of this upload's PartName: Upload draws a new one when it is empty. A store
    // continued on a new connection keeps it, and so continues its own file.
    QString PartToken;
    // When set (with PartToken from an earlier run that did not finish), Upload first looks
    // for that run's PartName on the server: when it is there, not larger than the archive,
    // and the server's checksum of it matches the archive's first bytes, the store continues
    // at its end; otherwise it starts from zero under the same name.
    bool ContinueEarlierPart = false;

    // The archive's digests, from packing (the caller computes them while writing it), so that
    // the check after the store does not read the archive again: SHA-256 as 32 raw bytes
    // (empty when not given) and CRC-32. A check the server offers that needs another digest
    // reads the archive once.
    QByteArray ArchiveSha256;
    std::optional<quint32> ArchiveCrc32;
    // After a successful Upload: what the content was checked with, as the status line said
    // it ("verified: SHA-256 matches", "verified by reading back 1.1 MB of 20.2 MB"). Empty
    // after a failure.
    QString Verification;
    // Where the server has no checksum command, the stored file is checked by reading it
    // back (see ArchiveReadBack): its last block always, its first block and samples in
    // between as far as a twentieth of the store's time allows, or this much when that is
    // more. On a short link every sample fits; on a long one the reading back stays a small
    // part of the upload's time (measured: 200 ms, 100 Mbit/s, 256 MiB).
    qint64 LeastReadBackMs = 1000;
    // After a successful Upload: the name the archive has on the server. Its own name, unless
    // another archive had it: then the first free numbered one ("M42 ... (2).zip").
    QString DeliveredName;
    // "M42 2026-12-18 00-00.zip" for 1, "M42 2026-12-18 00-00 (2).zip" for 2, ...
    static QString NumberedName(const QString& zipName, int number);

    // Connects, changes to hostDir and removes each of `names` there (one the server does not
    // have is fine), then disconnects. False with the failure in ErrorText. For temporary
    // files of earlier runs whose archives were delivered.
    bool RemoveRemote(const QString& hostDir, const QStringList& names);

    // A server whose certificate or host key is not trusted is put to AskTrust (set by the
    // window); without it the upload fails with the fingerprint and how to trust it, as an
    // unattended run must. KeepTrust stores what the user trusts for good.
    TrustQuestion AskTrust;
    TrustKeeper KeepTrust;

    QString ZipFile;
    QString SavedCaption;
    QString& ErrorText;
    qint64 TotalBytes = 0;
    QDateTime StartTime;
    QPointer<QProgressBar> ProgressBar;
    QPointer<QLabel> StatusPanel;
    QPointer<QWidget> CaptionControl;

    // Where the module's texts go when a status panel is given: a step's text
    // ("Connecting to ...", "Uploading ...", "Upload OK: ...") and the progress texts. The
    // main window passes its own status function, so that every text of the status bar takes
    // one path (text, tooltip, and the log of an unattended run). Without one the panel's
    // text and tooltip are set here.
    std::function<void(const QString&)> ShowStatusText;
    std::function<void(const QString&)> ShowProgressText;

public Q_SLOTS:
    void FtpWorkBegin(qint64 total);
    void FtpWork(qint64 sent);
    void FtpWorkEnd();
    void FtpDisconnected();

private:
    void ShowStatus(const QString& text);
    void ShowProgress(const QString& text);
    void Store(const QString& localPath, const QString& hostDir, const QString& remoteName);
    qint64 EarlierPart(const QString& localPath, const QString& remoteName);
    qint64 ResumePoint(const QString& localPath, const QString& remoteName);
    QByteArray LocalDigest(const QString& localPath, FtpChecksum kind);
    void Verify(const QString& localPath, const QString& remoteName);
    bool ContentMatches(const QString& localPath, const QString& remoteName);
    QByteArray ServerChecksum(const QString& remoteName, FtpChecksum kind, qint64 bytes,
                              bool whole);
    QString CheckSize(const QString& localPath, const QString& remoteName);
    QString CheckReportedSize(const QString& localPath, const QString& remoteName);
    QString CheckReadBack(const QString& localPath, const QString& remoteName);
    qint64 ReadBackPoint(const QString& localPath, const QString& remoteName, qint64 point,
                         qint64 holesFrom);
    qint64 ReadBackBudgetMs() const;
    QString Deliver(const QString& localPath, const QString& partName);
    // Walks the numbered final names: the first that holds this archive already ends the walk
    // with `alreadyThere` set; the first free one is offered to `take`, which says false when
    // it was taken meanwhile.
    QString FinalName(const QString& localPath, bool& alreadyThere,
                      const std::function<bool(const QString&)>& take);
    // The first numbered final name that is free, for a store without a rename; the name that
    // holds this archive already, with `alreadyThere` set.
    QString FreeFinalName(const QString& localPath, bool& alreadyThere);
    qint64 Taken(const QString& name, std::optional<QStringList>& listed);
    bool IsThisArchive(const QString& localPath, const QString& name, qint64 there);
    void VerifyRenamed(const QString& localPath, const QString& name);
    void Wait(int ms);
    void WaitToRetry(int ms, int attempt);
    void ShowStall();
    void ShowProgressLine();
    QString Shown(QString text) const;
    void Fail(const QString& message);
    void SetWaitCursor();
    void RestoreCursor();

    // Numbered names tried before an upload gives up on finding a free one.
    static constexpr int kMostNumbered = 99;

    QElapsedTimer m_clock;
    qint64 m_storeMs = 0;      // how long the stores of this upload took
    bool m_namingPart = false; // the failure names our temporary file: shown as it is
    qint64 m_storeFrom = 0;    // where the running store began in the file
    // The most of the file this run can have put on the server: the bytes its last store
    // handed over, from the start or from a prefix whose checksum matched. A server that
    // holds more holds something else (over SFTP: ranges beyond a hole, see ResumePoint).
    qint64 m_reached = 0;
    FtpChecksum m_check = FtpChecksum::None; // the server's best check, once asked
    QByteArray m_localDigest;                // the archive's digest for m_check
    FtpProgress::RecentRate m_rate;
    qint64 m_lastSent = 0; // the last count the server confirmed
    bool m_storing = false;
    QString m_lineShown; // the last progress or stall line, shown once
    // How long no count may arrive before the progress line is renewed without one.
    static constexpr qint64 StandstillMs = 1000;
    int m_barShift = 0;
    bool m_waitCursor = false;
};
