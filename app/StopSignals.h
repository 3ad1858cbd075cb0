#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// SIGTERM and SIGINT as a call on the GUI thread, for a run from a script or cron: the
// signal handler only writes a byte to a pipe, and a notifier on the pipe's other end calls
// `onStop` from the event loop, which the job keeps running while it works. One instance at
// a time; when it goes, the signals end the program at once again (EndAtOnce).
class StopSignals : public QObject
{
public:
    // Until a run can stop in order, and again after it: SIGTERM and SIGINT end the process
    // with status 1 and one line on standard error, never by the signal itself, so a script
    // always reads a status. Called first thing in main().
    static void EndAtOnce();

    explicit StopSignals(std::function<void()> onStop, QObject* parent = nullptr);
    ~StopSignals() override;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // False when the pipe could not be made: the signals then end the program as before.
    bool isInstalled() const { return m_notifier != nullptr; }

private:
    void takeSignal();

    std::function<void()> m_onStop;
    QSocketNotifier* m_notifier = nullptr;
};
