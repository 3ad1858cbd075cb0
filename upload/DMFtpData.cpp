#include "upload/DMFtpData.h"

#include "platform/error/UserError.h"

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
            Store(archivePath, hostDir, remoteName);
            Verify(archivePath, remoteName);
            if (remoteName != ZipFile) {
                Ftp.rename(remoteName, ZipFile);
                VerifyRenamed(archivePath);
            }
            RestoreCursor();
            PumpMessages();
            Ftp.disconnect();
            ShowStatus(QStringLiteral("Upload OK: ") + archivePath);
            ErrorText.clear();
        } catch (const UserError& e) {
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
    for (int attempt = 0;; ++attempt) {
        bool reconnecting = attempt > 0;
        try {
            qint64 from = 0;
            if (reconnecting) {
                // A new connection; what the server kept of the last attempt stays, and the
                // rest is appended to it.
                PeerTrust::ConnectAndLogin(Ftp, AskTrust, KeepTrust);
                SetWaitCursor();
                Ftp.changeDir(hostDir);
                const qint64 there = Ftp.size(remoteName);
                if (there > 0 && there <= QFileInfo(localPath).size())
                    from = there;
                ShowStatus(QStringLiteral("Uploading ") + localPath +
                           QStringLiteral(" from byte %1 on (attempt %2 of %3)")
                               .arg(from)
                               .arg(attempt + 1)
                               .arg(Retries + 1));
                PumpMessages();
                reconnecting = false;
            }
            m_storeFrom = from;
            Ftp.put(localPath, remoteName, from);
            return;
        } catch (const UserError& e) {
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

void TDMFtp::Verify(const QString& localPath, const QString& remoteName)
{
    // The server confirmed the store; its size says whether all of it arrived.
    const qint64 local = QFileInfo(localPath).size();
    const qint64 there = Ftp.size(remoteName);
    if (there == FtpClient::UnknownSize) {
        ShowStatus(QStringLiteral("FTP server %1 does not report file sizes: the size of \"%2\" "
                                  "on the server was not checked.")
                       .arg(Ftp.host().trimmed(), ZipFile));
        PumpMessages();
        return;
    }
    if (there > local)
        throw UserError(
            QStringLiteral("FTP server %1 holds %2 bytes of \"%3\" instead of %4: the file on "
                           "the server is larger than the archive, and the local archive is "
                           "kept.")
                .arg(Ftp.host().trimmed())
                .arg(there)
                .arg(remoteName)
                .arg(local));
    if (there != local)
        throw UserError(
            QStringLiteral("FTP server %1 holds %2 bytes of \"%3\" instead of %4: the upload is "
                           "incomplete, and the local archive is kept.")
                .arg(Ftp.host().trimmed())
                .arg(there == FtpClient::NoSuchFile ? 0 : there)
                .arg(remoteName)
                .arg(local));
}

void TDMFtp::VerifyRenamed(const QString& localPath)
{
    // What the rename left under the final name: another upload of an archive with this name
    // may have got there between the check of our own file and the rename, or after it.
    const qint64 local = QFileInfo(localPath).size();
    const qint64 there = Ftp.size(ZipFile);
    if (there == FtpClient::UnknownSize || there == local)
        return;
    throw UserError(QStringLiteral("FTP server %1 holds %2 bytes under \"%3\" after the rename "
                                   "instead of %4: another upload may have replaced it, and the "
                                   "local archive is kept.")
                        .arg(Ftp.host().trimmed())
                        .arg(there == FtpClient::NoSuchFile ? 0 : there)
                        .arg(ZipFile)
                        .arg(local));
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
