/*
 * Turns byte counts, times and speeds into the texts an upload shows, and keeps a sliding window
 * of (time, count) samples for the recent speed. RecentRate::restart has to open each store, so
 * the bytes already on the server become the window's first count. add then appends each confirmed
 * count and drops samples that lie wholly before the window. bytesPerSecond and remainingMs
 * measure the window up to the moment asked about, and remainingMs hands the window's oldest count
 * to EstimateRemainingMs as the store's starting point.
 */
#include "upload/FtpProgress.h"

#include <climits>
#include <cmath>

namespace FtpProgress {

QString FormatMegabytes(qint64 bytes, const QLocale& locale)
{
    return locale.toString(double(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
}

QString FormatSize(qint64 bytes, const QLocale& locale)
{
    if (bytes < 1000)
        return QStringLiteral("%1 bytes").arg(bytes);
    const char* const units[] = {"kB", "MB", "GB", "TB"};
    double value = double(bytes) / 1000;
    int unit = 0;
    // 999.95 is where one decimal would round to "1000.0": 999,960 bytes gives 999.96 kB, so the
    // loop moves on and shows "1.0 MB". Units stop at TB, so larger sizes stay in TB.
    while (value >= 999.95 && unit < 3) {
        value /= 1000;
        ++unit;
    }
    return locale.toString(value, 'f', 1) + u' ' + QLatin1String(units[unit]);
}

QString FormatRate(double bytesPerSecond, const QLocale& locale)
{
    return FormatSize(qint64(std::llround(qMax(0.0, bytesPerSecond))), locale) +
           QStringLiteral("/s");
}

QString FormatTimeLeft(qint64 remainingMs)
{
    const qint64 dayMs = 24LL * 60 * 60 * 1000;
    // Whole days drop out: 90,061,000 ms (25 h 1 min 1 s) leaves 3,661,000 ms, shown as "1:01:01".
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
    // A sent count at or below startedAt means nothing moved in the elapsed time, so there is no
    // speed to divide by.
    if (total <= 0 || sent <= 0)
        return std::nullopt;
    const double elapsed = double(qMax<qint64>(0, elapsedMs));
    // Extrapolates the average speed: total 100 MB, sent 40, startedAt 10 becomes 90 and 30; after
    // 60 s that gives 90 * 60 / 30 - 60 = 120 s left.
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

QString CountsText(qint64 sent, qint64 total, const QLocale& locale)
{
    return FormatMegabytes(sent, locale) + QStringLiteral("  /  ") + FormatMegabytes(total, locale);
}

QString StatusText(const QString& zipFile, qint64 sent, qint64 total,
                   std::optional<double> bytesPerSecond, std::optional<qint64> remainingMs,
                   const QLocale& locale)
{
    const QString unknown = QStringLiteral("--");
    return CountsText(sent, total, locale) + QStringLiteral("   ") +
           (bytesPerSecond ? FormatRate(*bytesPerSecond, locale)
                           : unknown + QStringLiteral(" MB/s")) +
           QStringLiteral("   ") + (remainingMs ? FormatTimeLeft(*remainingMs) : unknown) +
           QStringLiteral(" left   ") + zipFile;
}

QString StallLine(const QString& stall, const QString& zipFile, qint64 sent, qint64 total,
                  const QLocale& locale)
{
    return stall + QStringLiteral("   ") + CountsText(sent, total, locale) + QStringLiteral("   ") +
           zipFile;
}

int BarShift(qint64 total)
{
    int shift = 0;
    // Example: 5,000,000,000 bytes exceeds INT_MAX twice over, so the shift is 2 (1,250,000,000).
    while ((total >> shift) > INT_MAX)
        ++shift;
    return shift;
}

void RecentRate::restart(qint64 nowMs, qint64 count)
{
    m_startMs = nowMs;
    m_samples.clear();
    m_samples.emplace_back(nowMs, count);
    m_lastMoveMs = nowMs;
}

void RecentRate::add(qint64 nowMs, qint64 count)
{
    // Only a growing count moves lastMoveMs; repeated equal counts during a stall leave it at the
    // last real move.
    if (m_samples.empty() || count > m_samples.back().second)
        m_lastMoveMs = nowMs;
    m_samples.emplace_back(nowMs, count);
    // The oldest sample kept is the last one at or before the window's start.
    while (m_samples.size() > 2 && m_samples[1].first <= nowMs - m_windowMs)
        m_samples.pop_front();
}

bool RecentRate::settled(qint64 nowMs) const
{
    // Needs settleMs since restart, and nowMs past the oldest sample, so the divisor in
    // bytesPerSecond is always positive.
    return !m_samples.empty() && nowMs - m_startMs >= m_settleMs && nowMs > m_samples.front().first;
}

std::optional<double> RecentRate::bytesPerSecond(qint64 nowMs) const
{
    if (!settled(nowMs))
        return std::nullopt;
    const auto& [since, from] = m_samples.front();
    // Divides by the time up to nowMs, not up to the last sample: 10 MB over 5 s reads 2 MB/s, and
    // with no new count 5 s later, 1 MB/s.
    return double(m_samples.back().second - from) * 1000.0 / double(nowMs - since);
}

std::optional<qint64> RecentRate::remainingMs(qint64 nowMs, qint64 total) const
{
    if (!m_samples.empty() && total > 0 && m_samples.back().second >= total)
        return 0; // nothing left, however fast it went
    if (!settled(nowMs))
        return std::nullopt;
    // The window's oldest count is where its speed begins, as a continued store's first
    // byte is.
    const auto& [since, from] = m_samples.front();
    return EstimateRemainingMs(total, m_samples.back().second, nowMs - since, from);
}

QString StallText(qint64 stillMs, int limitMs)
{
    // Still time rounds to the nearest second but never below one (300 ms shows 1 s); the limit
    // rounds up (60,001 ms shows 61 s).
    return QStringLiteral("No data moved for %1 s; waiting up to %2 s")
        .arg(qMax<qint64>(1, (stillMs + 500) / 1000))
        .arg((limitMs + 999) / 1000);
}

qint64 StallNoticeMs(int limitMs)
{
    // A 30 s limit gets its notice after 10 s; a 90 s limit after 20 s.
    return qMin<qint64>(20000, limitMs / 3);
}

QString RetryText(int percent, qint64 leftMs, int attempt, int attempts)
{
    // The pause rounds up, so a countdown never shows 0 s while still waiting: 14,001 ms shows 15
    // s.
    return QStringLiteral("Connection lost at %1%; trying again in %2 s (attempt %3 of %4)")
        .arg(percent)
        .arg((leftMs + 999) / 1000)
        .arg(attempt)
        .arg(attempts);
}

QString ContinuingText(qint64 from)
{
    // Uses FormatSize's default, the system locale.
    return QStringLiteral("Continuing from ") + FormatSize(from);
}

} // namespace FtpProgress
