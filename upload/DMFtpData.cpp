#include "upload/DMFtpData.h"

#include "platform/error/UserError.h"
#include "upload/ArchiveDigest.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QThread>
#include <QWidget>

#include <climits>
#include <cmath>

namespace FtpProgress {

QString FormatCount(qint64 count, const QLocale& locale)
{
    // Taking the currency text from its second character on gives the grouped number only
    // for a one-character symbol in front ("$1,234,567"). It ate the first digit where the
    // symbol follows the amount ("1.234.567 €" gave ".234.567 €") and left half of a longer
    // symbol ("R$ 1.234" gave "$ 1.234"). So the symbol is cut off wherever it stands; a
    // blank between a leading symbol and the number stays, as before.
    const QString symbol = locale.currencySymbol();
    const QString amount = locale.toCurrencyString(double(count), symbol, 0);
    QString number = amount;
    const qsizetype at = symbol.isEmpty() ? -1 : amount.indexOf(symbol);
    if (at == 0) {
        number = amount.mid(symbol.size());
    } else if (at > 0) {
        number = amount.left(at);
        while (!number.isEmpty() && number.back().isSpace())
            number.chop(1);
    }
    return number.left(255);
}

QString FormatSize(qint64 bytes, const QLocale& locale)
{
    if (bytes < 1000)
        return QStringLiteral("%1 bytes").arg(bytes);
    const char* const units[] = {"kB", "MB", "GB", "TB"};
    double value = double(bytes) / 1000;
    int unit = 0;
    while (value >= 999.95 && unit < 3) {
        value /= 1000;
        ++unit;
    }
    return locale.toString(value, 'f', 1) + u' ' + QLatin1String(units[unit]);
}

QString FormatTimeLeft(qint64 remainingMs)
{
    const qint64 dayMs = 24LL * 60 * 60 * 1000;
    const qint64 rest = qMax<qint64>(0, remainingMs) % dayMs;
    const qint64 seconds = rest / 1000;
    return QString::asprintf("%d:%02d:%02d", int(seconds / 3600), int(seconds / 60 % 60),
                             int(seconds % 60));
}

std::optional<qint64> EstimateRemainingMs(qint64 total, qint64 sent, qint64 elapsedMs,
                                          qint64 startedAt)
{
    // Only what moved in the elapsed time tells the speed: a continued store began with
    // `startedAt` bytes already on the server.
    startedAt = qBound<qint64>(0, startedAt, total);
    total -= startedAt;
    sent -= startedAt;
    if (total <= 0 || sent <= 0)
        return std::nullopt;
    const double elapsed = double(qMax<qint64>(0, elapsedMs));
    const double remaining = double(total) * elapsed / double(sent) - elapsed;
    return qMax<qint64>(0, qint64(std::llround(remaining)));
}

std::optional<int> Percent(qint64 sent, qint64 total)
{
    if (total <= 0)
        return std::nullopt;
    const qint64 clamped = qBound<qint64>(0, sent, total);
    // sent * 100 would overflow only beyond 92 PB.
    return int(clamped * 100 / total);
}

QString CaptionText(const QString& savedCaption, int percent)
{
    return savedCaption + QStringLiteral("   (") + QString::number(percent) + QStringLiteral("%)");
}

QString StatusText(const QString& zipFile, qint64 sent, qint64 total,
                   std::optional<qint64> remainingMs, const QLocale& locale)
{
    QString text = zipFile + QStringLiteral(": ") + FormatCount(sent, locale) +
                   QStringLiteral("  /  ") + FormatCount(total, locale);
    if (remainingMs)
        text += QStringLiteral("   (") + FormatTimeLeft(*remainingMs) + u')';
    return text;
}

int BarShift(qint64 total)
{
    int shift = 0;
    while ((total >> shift) > INT_MAX)
        ++shift;
    return shift;
}

} // namespace FtpProgress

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
    Ftp.setIdleHandler([this] { PumpMessages(); });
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
            Ftp.disconnect();
            ShowStatus(QStringLiteral("Upload OK: ") + archivePath);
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
                ShowStatus(QStringLiteral("Uploading ") + localPath +
                           QStringLiteral(" from byte %1 on (attempt %2 of %3)")
                               .arg(from)
                               .arg(attempt + 1)
                               .arg(Retries + 1));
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
            Wait(pause);
        }
    }
}

// Where a store that broke off goes on: at the server's size only when this run can vouch
// for that many bytes. More than that is not ours to continue (a server that misreports
// sizes, or another writer), and the store starts again from zero.
qint64 TDMFtp::ResumePoint(const QString& localPath, const QString& remoteName)
{
    const qint64 there = Ftp.size(remoteName);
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
        if (Ftp.checksum(remoteName, kind, 0, there) !=
            ArchiveDigest::OfFile(localPath, kind, there))
            return 0;
    } catch (const FtpStopped&) {
        throw;
    } catch (const UserError&) {
        return 0; // a check the server refuses vouches for nothing
    }
    ShowStatus(QStringLiteral("Continuing from ") + FtpProgress::FormatSize(there));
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
    else // the server's check needs a digest packing did not give: the archive is read once
        m_localDigest = ArchiveDigest::OfFile(localPath, kind);
    return m_localDigest;
}

bool TDMFtp::ContentMatches(const QString& localPath, const QString& remoteName)
{
    return Ftp.checksum(remoteName, m_check) == LocalDigest(localPath, m_check);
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
    else if (m_check == FtpChecksum::None)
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
    return QStringLiteral("FTP server %1 holds %2 bytes of \"%3\" instead of %4: %5, and the "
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
    // may have got there between the check of our own file and the rename, or after it.
    if (m_check != FtpChecksum::None) {
        if (ContentMatches(localPath, ZipFile))
            return;
        throw UserError(QStringLiteral("The %1 checksum of \"%2\" on FTP server %3 after the "
                                       "rename does not match the archive: another upload may "
                                       "have replaced it, and the local archive is kept.")
                            .arg(FtpChecksumName(m_check), ZipFile, Ftp.host().trimmed()));
    }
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

void TDMFtp::Fail(const QString& message)
{
    ErrorText = message;
    Ftp.disconnect();
    // Also when no connection had been opened, so no disconnect notification came.
    RestoreCursor();
}

void TDMFtp::ShowStatus(const QString& text)
{
    if (!StatusPanel)
        return;
    if (ShowStatusText) {
        ShowStatusText(text);
        return;
    }
    StatusPanel->setText(text);
    StatusPanel->setToolTip(text);
}

void TDMFtp::ShowProgress(const QString& text)
{
    if (!StatusPanel)
        return;
    if (ShowProgressText) {
        ShowProgressText(text);
        return;
    }
    StatusPanel->setText(text);
    StatusPanel->setToolTip(text);
}

void TDMFtp::FtpWorkBegin(qint64 total)
{
    TotalBytes = total;
    StartTime = QDateTime::currentDateTime();
    // Elapsed time from a steady clock: a change of the wall clock during the upload
    // would otherwise turn the estimate upside down.
    m_clock.start();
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
    if (StatusPanel) {
        const auto remaining =
            FtpProgress::EstimateRemainingMs(TotalBytes, sent, m_clock.elapsed(), m_storeFrom);
        if (CaptionControl) {
            if (const auto percent = FtpProgress::Percent(sent, TotalBytes))
                CaptionControl->setWindowTitle(FtpProgress::CaptionText(SavedCaption, *percent));
        }
        ShowProgress(FtpProgress::StatusText(ZipFile, sent, TotalBytes, remaining));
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
    ShowProgress(QString());
    if (CaptionControl)
        CaptionControl->setWindowTitle(SavedCaption);
    PumpMessages();
}

void TDMFtp::FtpDisconnected()
{
    RestoreCursor();
}
