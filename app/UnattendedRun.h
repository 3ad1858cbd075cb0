#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

class TConfig;

// A run from a script or cron: the command line's FOLDER, HOURS and PREFIX set up the job,
// the job starts by itself and the program ends with its outcome. Nobody reads the window
// then, so every status text also goes to standard error.
class TUnattendedRun
{
public:
    // `parameters` are the command-line parameters without the program name.
    explicit TUnattendedRun(const QStringList& parameters) : m_parameters(parameters) {}

    const QStringList& Parameters() const { return m_parameters; }
    // True when the command line asked for a run (it may still be ignored).
    bool Requested() const { return !m_parameters.isEmpty(); }
    // True once the run is on: the job starts by itself and the program ends after it.
    bool Armed() const { return m_armed; }
    void Arm() { m_armed = true; }

    // Takes FOLDER, HOURS and PREFIX into `config` and arms the run. Returns the text the
    // status bar must show (a PREFIX that was refused), else an empty text. When HOURS is not
    // a whole number nothing is taken and the run stays off: the whole command line is
    // ignored, silently, as it always was.
    QString Apply(TConfig& config);

    // One line on standard error.
    void Echo(const QString& text);
    // The same for a progress text, which comes many times a second: a line every few
    // seconds is plenty for a log.
    void EchoProgress(const QString& text);

    // Nothing uploaded until a job says so: a run closed before its job reports a failure.
    int ExitCode = 1;
    // No display was found: nobody can see or close the window.
    bool Headless = false;

private:
    QStringList m_parameters;
    bool m_armed = false;
    QElapsedTimer m_progressEcho;
};
