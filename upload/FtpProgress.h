#pragma once

#include <QLocale>
#include <QString>
#include <QtGlobal>

#include <deque>
#include <optional>
#include <utility>

// The texts an upload shows, as plain functions so that they can be checked without a
// window and under any locale.
namespace FtpProgress {

// A byte count of the progress line: megabytes with one decimal, in the locale's digits
// ("12.4 MB", "1,536.0 MB"), so that the figure never changes its unit during an upload.
QString FormatMegabytes(qint64 bytes, const QLocale& locale = QLocale::system());

// A size as a user reads it: "800 bytes", "12.4 MB" (decimal units, one decimal, the
// locale's decimal point).
QString FormatSize(qint64 bytes, const QLocale& locale = QLocale::system());

// A speed in the units of FormatSize, per second: "3.2 MB/s", "48.0 kB/s".
QString FormatRate(double bytesPerSecond, const QLocale& locale = QLocale::system());

// Time left as "%d:%02d:%02d": hours 0-23 (whole days are dropped), minutes, seconds.
QString FormatTimeLeft(qint64 remainingMs);

// Time left from the total, the bytes sent and the time taken so far, rounded to whole
// milliseconds; none while nothing has been sent or the total is zero. A store that continues
// an earlier one counts from `startedAt`: those bytes were on the server before the time began.
std::optional<qint64> EstimateRemainingMs(qint64 total, qint64 sent, qint64 elapsedMs,
                                          qint64 startedAt = 0);

// Whole percent sent, truncated (999 of 1000 is 99); none when the total is zero.
std::optional<int> Percent(qint64 sent, qint64 total);

// savedCaption + "   (" + percent + "%)".
QString CaptionText(const QString& savedCaption, int percent);

// "12.4 MB  /  48.0 MB".
QString CountsText(qint64 sent, qint64 total, const QLocale& locale = QLocale::system());

// The progress line: "12.4 MB  /  48.0 MB   3.2 MB/s   0:01:50 left   M42.zip", with "--"
// for a speed or a time not known yet. What changes comes first, the archive's name, which
// stays the same, last.
QString StatusText(const QString& zipFile, qint64 sent, qint64 total,
                   std::optional<double> bytesPerSecond, std::optional<qint64> remainingMs,
                   const QLocale& locale = QLocale::system());

// A stalled store: the stall (see StallText) first, then the counts, then the archive.
QString StallLine(const QString& stall, const QString& zipFile, qint64 sent, qint64 total,
                  const QLocale& locale = QLocale::system());

// A progress bar counts in int: byte counts are shifted right by this many bits so that
// `total` fits.
int BarShift(qint64 total);

// Speed from the recent past: the counts of the last `windowMs`, so that a change of speed
// (or a stall) shows in the time left within seconds, and bytes that were on the server
// before the store began (a continued store) never count as speed. The speed is measured up
// to the moment asked about, so a store that stops moving slows down at once. In the first
// `settleMs` of a store there is no speed: the first counts tell more about the buffers on
// the way than about the line (a time left of 2 s where nearly 2 min remained).
class RecentRate
{
public:
    explicit RecentRate(qint64 windowMs = 10000, qint64 settleMs = 3000)
        : m_windowMs(windowMs), m_settleMs(settleMs)
    {
    }
    // A store begins at `nowMs` with `count` bytes of the file already on the server.
    void restart(qint64 nowMs, qint64 count);
    void add(qint64 nowMs, qint64 count);
    // Bytes per second over the window up to `nowMs`; none before the store has settled.
    std::optional<double> bytesPerSecond(qint64 nowMs) const;
    // Time left until `total` at the speed of the window; none before the store has settled
    // or while nothing moved in the window (0 once all of it is there).
    std::optional<qint64> remainingMs(qint64 nowMs, qint64 total) const;
    // When the count last grew; -1 before any store.
    qint64 lastMoveMs() const { return m_lastMoveMs; }

private:
    bool settled(qint64 nowMs) const;

    qint64 m_windowMs;
    qint64 m_settleMs;
    qint64 m_startMs = 0;
    std::deque<std::pair<qint64, qint64>> m_samples; // (ms, count), oldest first
    qint64 m_lastMoveMs = -1;
};

// "No data moved for 20 s; waiting up to 60 s": the time still in whole seconds (at least
// one), the limit rounded up.
QString StallText(qint64 stillMs, int limitMs);
// When a store without a moving byte is worth a word: after 20 s, or a third of a shorter
// stall limit.
qint64 StallNoticeMs(int limitMs);
// "Connection lost at 45%; trying again in 15 s (attempt 2 of 3)".
QString RetryText(int percent, qint64 leftMs, int attempt, int attempts);
// "Continuing from 12.4 MB".
QString ContinuingText(qint64 from);

} // namespace FtpProgress
