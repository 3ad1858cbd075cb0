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
            Verification.clear();
            DeliveredName.clear();
            m_localDigest.clear();
            m_namingPart = false;
            m_storeMs = 0;
            // Without a rename the store itself goes under a final name: a free one, never
            // another archive's.
            bool alreadyThere = false;
            const QString remoteName = RenameUploads ? PartName(ZipFile, PartToken)
                                                     : FreeFinalName(archivePath, alreadyThere);
            if (!alreadyThere) {
                Store(archivePath, hostDir, remoteName);
                Verify(archivePath, remoteName);
                ShowStatus(Verification);
            }
            const QString delivered = RenameUploads ? Deliver(archivePath, remoteName) : remoteName;
            RestoreCursor();
            PumpMessages();
            Ftp.leave();
            // Where the archive is now, not only where it was: the local one may be deleted.
            QString where = QStringLiteral("Upload OK: ") + archivePath + QStringLiteral(" to ") +
                            server.trimmed() + u'/' +
                            QString(hostDir).remove(QRegularExpression(QStringLiteral("^/+")));
            if (delivered != ZipFile)
                where += QStringLiteral(" as \"%1\"").arg(delivered);
            ShowStatus(where);
            DeliveredName = delivered;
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
    qint64 from = ContinueEarlierPart && RenameUploads ? EarlierPart(localPath, remoteName) : 0;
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
            QElapsedTimer storing;
            storing.start();
            const auto timed = qScopeGuard([this, &storing] { m_storeMs += storing.elapsed(); });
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

// Where a store that broke off goes on: never beyond what this run handed over (a server
// that holds more holds something else: one that misreports sizes, or another writer).
// A server with a checksum command vouches for the bytes at the end, with its check of the
// whole file. Without one, the point is vouched for by reading the archive's last block
// below it back (see ReadBackPoint), else the store starts again from zero.
// Over SFTP several channels may write ranges of the file side by side: after a break the
// file may reach beyond a hole, so its size only says that the bytes this run saw confirmed
// in order (m_reached, see FtpClient::lastStoreHanded) are there, and the store goes on
// from those.
qint64 TDMFtp::ResumePoint(const QString& localPath, const QString& remoteName)
{
    const bool sftp = Ftp.protocol() == FtpProtocol::Sftp;
    const qint64 there = Ftp.size(remoteName);
    const qint64 local = QFileInfo(localPath).size();
    const qint64 point = sftp ? qMin(there, m_reached) : there;
    if (point <= 0 || point > m_reached || point > local)
        return 0;
    if (!sftp && Ftp.bestChecksum() != FtpChecksum::None)
        return point;
    return ReadBackPoint(localPath, remoteName, point, point);
}

// An earlier run's temporary file is continued only where its content is vouched for: by
// the server's checksum of it against the archive's first bytes, where the check covers part
// of a file, else by reading it back (over SFTP every byte where that run's channels may have
// left a hole, see FtpClient::unorderedTail). Otherwise the store starts from zero
// (replacing it).
qint64 TDMFtp::EarlierPart(const QString& localPath, const QString& remoteName)
{
    const qint64 there = Ftp.size(remoteName);
    if (there <= 0 || there > QFileInfo(localPath).size())
        return 0;
    const FtpChecksum kind = Ftp.bestChecksum();
    qint64 from = there;
    try {
        if (kind != FtpChecksum::None && Ftp.checksumTakesRanges()) {
            if (ServerChecksum(remoteName, kind, there, false) !=
                ArchiveDigest::OfFile(localPath, kind, there))
                return 0;
        } else {
            from = ReadBackPoint(localPath, remoteName, there, there - Ftp.unorderedTail());
        }
    } catch (const FtpStopped&) {
        throw;
    } catch (const UserError&) {
        return 0; // a check the server refuses vouches for nothing
    }
    if (from > 0) {
        ShowStatus(FtpProgress::ContinuingText(from));
        PumpMessages();
    }
    return from;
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

// Names shown are the archive's: the temporary name on the server means nothing to the user,
// except where the failure is about that file itself (a refused rename names both).
QString TDMFtp::Shown(QString text) const
{
    if (!ZipFile.isEmpty() && !PartToken.isEmpty() && !m_namingPart)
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
