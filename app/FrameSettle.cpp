/*
 * Sorts listed frames into ready, left out and held by looking at each with LookAtFrame in passes
 * about half a second apart. Frames still recent are looked at again, while cut ones and links are
 * left out at once. The loop ends when none is recent, a stop is asked for, or WaitSeconds have
 * passed.
 */
#include "app/FrameSettle.h"

#include "app/FrameCheck.h"
#include "app/Utils.h"
#include "platform/fileattr/FileAttributes.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

FrameSettle::Outcome FrameSettle::Settle(const QString& folder, const QStringList& files) const
{
    Outcome outcome;
    QStringList waiting = files;
    QStringList ready;
    QElapsedTimer waited;
    waited.start();
    // Held names are listed by the next scan whatever its hours say.
    const auto leaveOut = [&outcome](const QString& name, const FrameLook& look, bool hold) {
        outcome.leftOut << LeftOutText(name, look);
        if (hold)
            outcome.held << name;
    };
    for (;;) {
        QStringList still;
        const QDateTime now = QDateTime::currentDateTime();
        for (const QString& name : std::as_const(waiting)) {
            const FrameLook look = LookAtFrame(JoinPath(folder, name), now, SettleSeconds);
            switch (look.state) {
            case FrameLook::Recent:
                still << name;
                break;
            case FrameLook::Cut:
                leaveOut(name, look, true);
                break;
            case FrameLook::Link:
                // Never packed: what a link points to need not be the folder's to send.
                leaveOut(name, look, false);
                break;
            default:
                // Whole; or gone since the scan, which packing reports as it always did.
                ready << name;
                break;
            }
        }
        // On a stop, frames still recent go into no list of the outcome.
        if (still.isEmpty() || StopRequested())
            break;
        if (waited.elapsed() >= qint64(WaitSeconds) * 1000) {
            for (const QString& name : std::as_const(still))
                leaveOut(name, FrameLook::Of(FrameLook::Recent), true);
            break;
        }
        // A progress text: a log gets one every few seconds, not one per look.
        ShowProgress(QStringLiteral("Waiting for %1 to be written completely (%2 of %3 s)...")
                         .arg(still.size() == 1 ? ReadableFileName(still.first())
                                                : QStringLiteral("%1 frames").arg(still.size()))
                         .arg(waited.elapsed() / 1000)
                         .arg(WaitSeconds));
        QElapsedTimer pause;
        pause.start();
        // About half a second between passes, with events run every 20 ms so the window and a stop
        // request stay answered.
        while (pause.elapsed() < 500 && !StopRequested()) {
            PumpMessages();
            QThread::msleep(20);
        }
        waiting = still;
    }
    // Ready is rebuilt in the order of files, since frames that settled in later passes were added
    // after the others.
    for (const QString& name : files) {
        if (ready.contains(name))
            outcome.ready << name;
    }
    return outcome;
}
