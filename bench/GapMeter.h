#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

// Measures how long the event loop goes without a pass: a 10 ms timer ticks on it, and the
// longest time between two ticks (or from the last tick to stop()) is the answer.
class GapMeter
{
public:
    GapMeter()
    {
        m_ticker.setInterval(10);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] { tick(); });
    }

    void start()
    {
        m_clock.start();
        m_lastTick = 0;
        m_longest = 0;
        m_ticker.start();
    }

    // Stops the timer and counts the time since its last tick; returns the run's length.
    double stop()
    {
        tick();
        m_ticker.stop();
        return m_clock.nsecsElapsed() / 1e9;
    }

    double longestMs() const { return m_longest / 1e6; }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, now - m_lastTick);
        m_lastTick = now;
    }

    QTimer m_ticker;
    QElapsedTimer m_clock;
    qint64 m_lastTick = 0;
    qint64 m_longest = 0;
};

// Runs `work` once `app`'s event loop runs, with a GapMeter on the same loop, then leaves
// the loop. Prints "seconds <s> gap_ms <longest time between two ticks>" and returns 0, or
// prints the error `work` returns and returns 1.
inline int RunMeasured(QCoreApplication& app, const std::function<QString()>& work)
{
    GapMeter gaps;
    QString error;
    double seconds = 0;
    QTimer::singleShot(0, [&] {
        gaps.start();
        error = work();
        seconds = gaps.stop();
        app.quit();
    });
    app.exec();
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("seconds %.3f gap_ms %.1f\n", seconds, gaps.longestMs());
    return 0;
}
