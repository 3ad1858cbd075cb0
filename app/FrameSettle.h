#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Waits for the frames of a folder that were changed within the settle time to stay unchanged,
// up to a limit, while the window stays alive. A capture program writes a frame over seconds;
// a frame it is still writing goes with the next run instead.
class FrameSettle
{
public:
    int SettleSeconds = 10;
    int WaitSeconds = 60;
    // Whether a stop was asked for; the wait ends at once then.
    std::function<bool()> StopRequested;
    // Lets the window run, and shows how long the wait has gone on.
    std::function<void()> PumpMessages;
    std::function<void(const QString&)> ShowProgress;

    struct Outcome
    {
        QStringList ready;   // whole now, in the order listed
        QStringList leftOut; // a line for each frame left out
        QStringList held;    // frames left out for the next run (still written, cut)
    };
    // Looks at `files` of `folder` until every one is whole or left out.
    Outcome Settle(const QString& folder, const QStringList& files) const;
};
