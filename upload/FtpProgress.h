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

// A byte count as the status bar shows it: the user's currency format with no decimals,
// without the currency symbol, so the plain grouped number ("1,234,567", "1.234.567").
// Where the locale writes the symbol, a blank and then the number ("€ 1.234.567") the
// blank stays in front of the number, as it always did.
QString FormatCount(qint64 count, const QLocale& locale = QLocale::system());

// A size as a user reads it: "800 bytes", "12.4 MB" (decimal units, one decimal, the
// locale's decimal point).
QString FormatSize(qint64 bytes, const QLocale& locale = QLocale::system());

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

// zipFile + ": " + sent + "  /  " + total + "   (" + time left + ")"; without the part in
// parentheses when there is no estimate.
QString StatusText(const QString& zipFile, qint64 sent, qint64 total,
                   std::optional<qint64> remainingMs, const QLocale& locale = QLocale::system());

// A progress bar counts in int: byte counts are shifted right by this many bits so that
// `total` fits.
int BarShift(qint64 total);

// Speed from the recent past: the counts of the last `windowMs`, so that a change of speed
// (or a stall) shows in the time left within seconds, and bytes that were on the server
// before the store began (a continued store) never count as speed.
class RecentRate
{
public:
    explicit RecentRate(qint64 windowMs = 10000) : m_windowMs(windowMs) {}
    // A store begins at `nowMs` with `count` bytes of the file already on the server.
    void restart(qint64 nowMs, qint64 count);
    void add(qint64 nowMs, qint64 count);
    // Time left until `total` at the speed of the window; none while nothing moved in it.
    std::optional<qint64> remainingMs(qint64 nowMs, qint64 total) const;
    // When the count last grew; -1 before any store.
    qint64 lastMoveMs() const { return m_lastMoveMs; }

private:
    qint64 m_windowMs;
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
