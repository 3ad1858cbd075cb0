#include "upload/DMFtpData.h"

#include "platform/error/UserError.h"
#include "upload/ArchiveDigest.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>
#include <QWidget>

#include <climits>

TDMFtp::TDMFtp(QObject* owner, QString& ErrorText, QProgressBar* ProgressBar, QLabel* StatusPanel,
               QWidget* CaptionControl)
    : QObject(owner), ErrorText(ErrorText), ProgressBar(ProgressBar), StatusPanel(StatusPanel),
      CaptionControl(CaptionControl)
{
    if (CaptionControl != nullptr)
        SavedCaption = CaptionControl->windowTitle();
    Ftp.setWorkBeginHandler([this](qint64 total) { FtpWorkBegin(total); });
    Ftp.setWorkHandler([this](qint64 sent) { FtpWork(sent); });
    Ftp.setWorkEndHandler([this] { FtpWorkEnd(); });
    Ftp.setDisconnectedHandler([this] { FtpDisconnected(); });
    // The client waits in short slices; the window stays alive in between, also while a
    // connect or a reply takes long.
    Ftp.setIdleHandler([this] {
        ShowStall();
        PumpMessages();
    });
}

TDMFtp::~TDMFtp()
{
    RestoreCursor();
}

void TDMFtp::PumpMessages()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

void TDMFtp::SetWaitCursor()
{
    if (!m_waitCursor && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        m_waitCursor = true;
    }
}

void TDMFtp::RestoreCursor()
{
    if (m_waitCursor) {
        QGuiApplication::restoreOverrideCursor();
        m_waitCursor = false;
    }
}

void TDMFtp::Upload(const QString& archivePath, const QString& hostDir)
{
    const QString zipName = QFileInfo(archivePath).fileName();
    if (!zipName.isEmpty()) {
        ZipFile = zipName;
        TotalBytes = 0;
        ErrorText.clear();
        const QString server = Ftp.host();
        try {
            // Fields that would inject FTP commands are refused before anything is sent;
            // the client checks the server, user and password itself before connecting.
            FtpClient::checkField(QStringLiteral("remote folder"), hostDir);
            FtpClient::checkField(QStringLiteral("archive name"), ZipFile);
            FtpClient::checkServer(server);
            // Connecting and logging in can take as long as the connect limit: the user sees
            // what the program is waiting for.
            ShowStatus(QStringLiteral("Connecting to ") + server.trimmed() + QStringLiteral("..."));
            PumpMessages();
            PeerTrust::ConnectAndLogin(Ftp, AskTrust, KeepTrust);
            PumpMessages();
            SetWaitCursor();
            Ftp.changeDir(hostDir);
            ShowStatus(QStringLiteral("Uploading ") + archivePath);
            PumpMessages();
            if (PartToken.isEmpty())
                PartToken = NewPartToken();
            const QString remoteName = RenameUploads ? PartName(ZipFile, PartToken) : ZipFile;
            Verification.clear();
            m_localDigest.clear();
            Store(archivePath, hostDir, remoteName);
            Verify(archivePath, remoteName);
            if (remoteName != ZipFile) {
                Ftp.rename(remoteName, ZipFile);
                VerifyRenamed(archivePath);
            }
            ShowStatus(Verification);
            RestoreCursor();
            PumpMessages();
            Ftp.leave();
            // Where the archive is now, not only where it was: the local one may be deleted.
            ShowStatus(QStringLiteral("Upload OK: ") + archivePath + QStringLiteral(" to ") +
                       server.trimmed() + u'/' +
                       QString(hostDir).remove(QRegularExpression(QStringLiteral("^/+"))));
            ErrorText.clear();
        } catch (const UserError& e) {
            Verification.clear();
            Fail(e.text());
        } catch (const std::exception& e) {
            // Out of memory, no thread to be had: still the caller's error text, never a
            // crash in the middle of the event loop.
            Fail(QString::fromLocal8Bit(e.what()));
        }
    }
    if (CaptionControl)
        CaptionControl->setWindowTitle(SavedCaption);
}

QString TDMFtp::PartName(const QString& zipName, const QString& token)
{
    return u'.' + zipName + u'.' + token + QStringLiteral(".part");
}

QString TDMFtp::NewPartToken()
{
    return QString::number(QRandomGenerator::system()->generate(), 16).rightJustified(8, u'0');
}

void TDMFtp::Store(const QString& localPath, const QString& hostDir, const QString& remoteName)
{
    // Only a temporary name can hold an earlier run's part: a file under the archive's own
    // name is nobody's to continue.
    qint64 from =
        ContinueEarlierPart && remoteName != ZipFile ? EarlierPart(localPath, remoteName) : 0;
    for (int attempt = 0;; ++attempt) {
        bool reconnecting = attempt > 0;
        try {
            if (reconnecting) {
                // A new connection; what the server kept of the last attempt stays, and the
                // rest is appended to it when this run can vouch for it.
                PeerTrust::ConnectAndLogin(Ftp, AskTrust, KeepTrust);
                SetWaitCursor();
                Ftp.changeDir(hostDir);
                from = ResumePoint(localPath, remoteName);
                const QString which =
                    QStringLiteral(" (attempt %1 of %2)").arg(attempt + 1).arg(Retries + 1);
                ShowStatus(from > 0 ? FtpProgress::ContinuingText(from) + which
                                    : QStringLiteral("Uploading ") + ZipFile +
                                          QStringLiteral(" again from the start") + which);
                PumpMessages();
                reconnecting = false;
            }
            m_storeFrom = from;
            m_reached = from;
            // An earlier run's part that is the whole archive already needs no store.
            if (from == 0 || from < QFileInfo(localPath).size())
                Ftp.put(localPath, remoteName, from);
            return;
        } catch (const UserError& e) {
            m_reached = qMax(m_reached, Ftp.lastStoreHanded());
            // Only a break on the way is worth another attempt, and so is a failed
            // reconnect after one; a refusal by the server and a stop are final.
            const bool broken = dynamic_cast<const FtpTransferBroken*>(&e) != nullptr;
            if (Ftp.isCancelled() || attempt >= Retries || !(broken || reconnecting))
                throw;
            Ftp.disconnect();
            const int pause =
                RetryPausesMs.isEmpty() ? 0 : RetryPausesMs.value(attempt, RetryPausesMs.last());
            ShowStatus(e.text() + QStringLiteral(" Trying again in %1 s (attempt %2 of %3).")
                                      .arg((pause + 999) / 1000)
                                      .arg(attempt + 2)
                                      .arg(Retries + 1));
            WaitToRetry(pause, attempt + 2);
        }
    }
}

// Where a store that broke off goes on: at the server's size only when this run can vouch
// for that many bytes. More than that is not ours to continue (a server that misreports
// sizes, or another writer), and the store starts again from zero.
// An FTP server without a checksum command gets the whole archive again: a SIZE that is off
// by a few bytes would put the continued bytes in the wrong place, and the only check left
// at the end would ask the same SIZE. An SFTP server's size is the file's own attribute, not
// an answer the server composes, and continuing there keeps a long link's resume.
// Over SFTP several channels may write ranges of the file side by side: after a break the
// file may reach beyond a hole, so its size only says that the bytes this run saw confirmed
// in order (m_reached, see FtpClient::lastStoreHanded) are there, and the store goes on
// from those.
qint64 TDMFtp::ResumePoint(const QString& localPath, const QString& remoteName)
{
    const bool sftp = Ftp.protocol() == FtpProtocol::Sftp;
    if (!sftp && Ftp.bestChecksum() == FtpChecksum::None)
        return 0;
    const qint64 there = Ftp.size(remoteName);
    if (sftp && there > m_reached)
        return m_reached;
    if (there > 0 && there <= m_reached && there <= QFileInfo(localPath).size())
        return there;
    return 0;
}

// An earlier run's temporary file is continued only where the server vouches for its
// content: its own checksum of it must match the archive's first bytes. Without a check
// that covers part of a file nothing of it can be vouched for, and the store starts from
// zero (replacing it).
qint64 TDMFtp::EarlierPart(const QString& localPath, const QString& remoteName)
{
    const qint64 there = Ftp.size(remoteName);
    if (there <= 0 || there > QFileInfo(localPath).size())
        return 0;
    const FtpChecksum kind = Ftp.bestChecksum();
    if (kind == FtpChecksum::None || !Ftp.checksumTakesRanges())
        return 0;
    try {
        if (ServerChecksum(remoteName, kind, there, false) !=
            ArchiveDigest::OfFile(localPath, kind, there))
            return 0;
    } catch (const FtpStopped&) {
        throw;
    } catch (const UserError&) {
        return 0; // a check the server refuses vouches for nothing
    }
    ShowStatus(FtpProgress::ContinuingText(there));
    PumpMessages();
    return there;
}

QByteArray TDMFtp::LocalDigest(const QString& localPath, FtpChecksum kind)
{
    if (!m_localDigest.isEmpty())
        return m_localDigest;
    if (kind == FtpChecksum::Sha256 && ArchiveSha256.size() == 32)
        m_localDigest = ArchiveSha256;
    else if (kind == FtpChecksum::Crc32 && ArchiveCrc32)
        m_localDigest = ArchiveDigest::Crc32Bytes(*ArchiveCrc32);
    else
        // The server's check needs a digest packing did not give (SHA-1, MD5, or none was
        // given): the archive is read once more for it.
        m_localDigest = ArchiveDigest::OfFile(localPath, kind);
    return m_localDigest;
}

bool TDMFtp::ContentMatches(const QString& localPath, const QString& remoteName)
{
    return ServerChecksum(remoteName, m_check, QFileInfo(localPath).size(), true) ==
           LocalDigest(localPath, m_check);
}

// The server reads `bytes` of the file (from its start; all of it when `whole`) before it
// answers: the reply limit grows by a second for every 20 MB of them, so that a large archive
// on a slow disk is not taken for a server that stopped answering.
QByteArray TDMFtp::ServerChecksum(const QString& remoteName, FtpChecksum kind, qint64 bytes,
                                  bool whole)
{
    const int reply = Ftp.replyTimeout();
    Ftp.setReplyTimeout(int(qMin<qint64>(reply + bytes / 20000000 * 1000, INT_MAX)));
    const auto restore = qScopeGuard([this, reply] { Ftp.setReplyTimeout(reply); });
    return whole ? Ftp.checksum(remoteName, kind) : Ftp.checksum(remoteName, kind, 0, bytes);
}

void TDMFtp::Verify(const QString& localPath, const QString& remoteName)
{
    // The server confirmed the store; its strongest check says whether all of it arrived
    // unchanged, and only when it has none, the size.
    m_check = Ftp.bestChecksum();
    const QString name = FtpChecksumName(m_check);
    QString fault;
    if (m_check != FtpChecksum::None && !ContentMatches(localPath, remoteName))
        fault = QStringLiteral("The %1 checksum of \"%2\" on FTP server %3 does not match the "
                               "archive: the upload is damaged. The file on the server was "
                               "removed, and the local archive is kept.")
                    .arg(name, ZipFile, Ftp.host().trimmed());
    else if (m_check != FtpChecksum::None)
        fault = CheckReportedSize(localPath, remoteName);
    else
        fault = CheckSize(localPath, remoteName);
    if (fault.isEmpty()) {
        if (Verification.isEmpty())
            Verification = m_check == FtpChecksum::None
                               ? QStringLiteral("verified by size only: the server offers no "
                                                "checksum")
                               : QStringLiteral("verified: ") + name + QStringLiteral(" matches");
        return;
    }
    // Our own temporary file, known bad: nobody may take it for anything, and no later run
    // may continue it.
    if (remoteName != ZipFile) {
        try {
            Ftp.remove(remoteName);
        } catch (const UserError&) {
        }
    }
    throw UserError(fault);
}

// With a matching checksum the size can only disagree when the server misreports it; such a
// server would misguide every later resume, and a lying server is never reported as a
// success.
QString TDMFtp::CheckReportedSize(const QString& localPath, const QString& remoteName)
{
    const qint64 local = QFileInfo(localPath).size();
    const qint64 there = Ftp.size(remoteName);
    if (there == FtpClient::UnknownSize || there == local)
        return {};
    return QStringLiteral("FTP server %1 reports %2 bytes for \"%3\" instead of %4, although its "
                          "%5 checksum matches the archive: a server that misreports sizes is not "
                          "trusted with it, and the local archive is kept.")
        .arg(Ftp.host().trimmed())
        .arg(there == FtpClient::NoSuchFile ? 0 : there)
        .arg(ZipFile)
        .arg(local)
        .arg(FtpChecksumName(m_check));
}

QString TDMFtp::CheckSize(const QString& localPath, const QString& remoteName)
{
    const qint64 local = QFileInfo(localPath).size();
    const qint64 there = Ftp.size(remoteName);
    if (there == FtpClient::UnknownSize) {
        Verification = QStringLiteral("not verified: FTP server %1 offers neither a checksum nor "
                                      "file sizes")
                           .arg(Ftp.host().trimmed());
        return {};
    }
    if (there == local)
        return {};
    return QStringLiteral("FTP server %1 holds %2 bytes of \"%3\" instead of %4: "
                          "%5, and the "
                          "local archive is kept.")
        .arg(Ftp.host().trimmed())
        .arg(there == FtpClient::NoSuchFile ? 0 : there)
        .arg(ZipFile)
        .arg(local)
        .arg(there > local ? QStringLiteral("the file on the server is larger than the archive")
                           : QStringLiteral("the upload is incomplete"));
}

void TDMFtp::VerifyRenamed(const QString& localPath)
{
    // What the rename left under the final name: another upload of an archive with this name
    // may have got there between the check of our own file and the rename, or after it. The
    // content was checked under the temporary name; a size tells a different file here
    // without making the server read the whole archive a second time.
    const qint64 local = QFileInfo(localPath).size();
    const qint64 there = Ftp.size(ZipFile);
    if (there == FtpClient::UnknownSize || there == local)
        return;
    throw UserError(
        QStringLiteral("FTP server %1 holds %2 bytes under \"%3\" after the rename "
                       "instead of %4%5: another upload may have replaced it, and "
                       "the local archive is kept.")
            .arg(Ftp.host().trimmed())
            .arg(there == FtpClient::NoSuchFile ? 0 : there)
            .arg(ZipFile)
            .arg(local)
            .arg(there > local ? QStringLiteral(" (larger than the archive)") : QString()));
}

bool TDMFtp::RemoveRemote(const QString& hostDir, const QStringList& names)
{
    ErrorText.clear();
    try {
        FtpClient::checkField(QStringLiteral("remote folder"), hostDir);
        FtpClient::checkServer(Ftp.host());
        PeerTrust::ConnectAndLogin(Ftp, AskTrust, KeepTrust);
        Ftp.changeDir(hostDir);
        for (const QString& name : names)
            Ftp.remove(name);
        Ftp.disconnect();
        return true;
    } catch (const UserError& e) {
        Fail(e.text());
    } catch (const std::exception& e) {
        Fail(QString::fromLocal8Bit(e.what()));
    }
    return false;
}

void TDMFtp::Wait(int ms)
{
    // The window stays alive during the pause, and a stop ends it.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms && !Ftp.isCancelled()) {
        PumpMessages();
        QThread::msleep(quint64(qBound(qint64(1), qint64(ms) - clock.elapsed(), qint64(20))));
    }
}

// The pause before another attempt, counting down each second on the status line. The
// percent is the last count the server confirmed, taken after the pending events ran, so
// that a count still on its way when the store broke off is in it.
void TDMFtp::WaitToRetry(int ms, int attempt)
{
    QElapsedTimer clock;
    clock.start();
    qint64 shown = -1;
    while (clock.elapsed() < ms && !Ftp.isCancelled()) {
        PumpMessages();
        const qint64 left = ms - clock.elapsed();
        if ((left + 999) / 1000 != shown) {
            shown = (left + 999) / 1000;
            const int percent = FtpProgress::Percent(m_lastSent, TotalBytes).value_or(0);
            ShowProgress(
                FtpProgress::RetryText(percent, qMax<qint64>(left, 1), attempt, Retries + 1));
        }
        QThread::msleep(quint64(qBound(qint64(1), left, qint64(20))));
    }
}

// While a store runs without a byte moving, no count arrives to renew the progress line: the
// speed and the time left follow the standstill from here, at once, and after a while the
// user sees how long nothing moved and how long the program waits before it gives up on the
// connection.
void TDMFtp::ShowStall()
{
    if (!m_storing || !StatusPanel || m_rate.lastMoveMs() < 0)
        return;
    const qint64 still = m_clock.elapsed() - m_rate.lastMoveMs();
    const int limit = Ftp.stallTimeout();
    if (still < FtpProgress::StallNoticeMs(limit)) {
        if (still >= StandstillMs)
            ShowProgressLine();
        return;
    }
    const QString line = FtpProgress::StallLine(FtpProgress::StallText(still, limit), ZipFile,
                                                m_lastSent, TotalBytes);
    if (line == m_lineShown)
        return;
    m_lineShown = line;
    ShowProgress(line);
}

// The progress line as of now, when it reads differently from the one shown.
void TDMFtp::ShowProgressLine()
{
    const qint64 now = m_clock.elapsed();
    const QString line =
        FtpProgress::StatusText(ZipFile, m_lastSent, TotalBytes, m_rate.bytesPerSecond(now),
                                m_rate.remainingMs(now, TotalBytes));
    if (line == m_lineShown)
        return;
    m_lineShown = line;
    ShowProgress(line);
}

// Names shown are the archive's: the temporary name on the server means nothing to the user.
QString TDMFtp::Shown(QString text) const
{
    if (!ZipFile.isEmpty() && !PartToken.isEmpty())
        text.replace(PartName(ZipFile, PartToken), ZipFile);
    return text;
}

void TDMFtp::Fail(const QString& message)
{
    ErrorText = Shown(message);
    Ftp.disconnect();
    // Also when no connection had been opened, so no disconnect notification came.
    RestoreCursor();
}

void TDMFtp::ShowStatus(const QString& text)
{
    if (!StatusPanel)
        return;
    if (ShowStatusText) {
        ShowStatusText(Shown(text));
        return;
    }
    StatusPanel->setText(Shown(text));
    StatusPanel->setToolTip(Shown(text));
}

void TDMFtp::ShowProgress(const QString& text)
{
    if (!StatusPanel)
        return;
    if (ShowProgressText) {
        ShowProgressText(Shown(text));
        return;
    }
    StatusPanel->setText(Shown(text));
    StatusPanel->setToolTip(Shown(text));
}

void TDMFtp::FtpWorkBegin(qint64 total)
{
    TotalBytes = total;
    StartTime = QDateTime::currentDateTime();
    // Elapsed time from a steady clock: a change of the wall clock during the upload
    // would otherwise turn the estimate upside down.
    m_clock.start();
    // Only what moves from now on is speed: a continued store's first bytes were there.
    m_rate.restart(0, m_storeFrom);
    m_lastSent = m_storeFrom;
    m_storing = true;
    m_lineShown.clear();
    m_barShift = FtpProgress::BarShift(total);
    if (ProgressBar) {
        // An empty archive still gets a bar with a range, not Qt's busy indicator.
        ProgressBar->setRange(0, qMax(1, int(total >> m_barShift)));
        ProgressBar->setValue(0);
    }
    PumpMessages();
}

void TDMFtp::FtpWork(qint64 sent)
{
    m_rate.add(m_clock.elapsed(), sent);
    m_lastSent = sent;
    if (StatusPanel) {
        if (CaptionControl) {
            if (const auto percent = FtpProgress::Percent(sent, TotalBytes))
                CaptionControl->setWindowTitle(FtpProgress::CaptionText(SavedCaption, *percent));
        }
        ShowProgressLine();
    }
    if (ProgressBar) {
        // An empty archive is complete as soon as its (only) count arrives.
        ProgressBar->setValue(TotalBytes <= 0
                                  ? ProgressBar->maximum()
                                  : int(qBound<qint64>(0, sent, TotalBytes) >> m_barShift));
    }
    PumpMessages();
}

void TDMFtp::FtpWorkEnd()
{
    m_storing = false;
    ShowProgress(QString());
    if (CaptionControl)
        CaptionControl->setWindowTitle(SavedCaption);
    PumpMessages();
}

void TDMFtp::FtpDisconnected()
{
    RestoreCursor();
}
