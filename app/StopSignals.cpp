/*
 * Turns SIGTERM and SIGINT into a call on the Qt event loop through a self-pipe. The handler
 * writes one byte to a non-blocking pipe; a QSocketNotifier on the read end wakes the loop, and
 * takeSignal drains the pipe and calls the stop callback. When the object goes, EndAtOnce installs
 * handlers that print one line and exit with status 1.
 */
#include "app/StopSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Read end first, write end second. It is global because a signal handler receives no object; -1
// means no pipe.
int g_pipe[2] = {-1, -1};

// Only what is safe in a signal handler: one write, errno kept.
void OnSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    // The write end is non-blocking: if the pipe is full the byte is dropped, but the bytes
    // already waiting still wake the notifier.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

// Only what is safe in a signal handler: one write, then _exit.
void ExitAtOnce(int signal)
{
    static const char term[] = "nebulift: stopped by SIGTERM.\n";
    static const char interrupt[] = "nebulift: stopped by SIGINT.\n";
    const bool isInterrupt = signal == SIGINT;
    [[maybe_unused]] const ssize_t written =
        ::write(STDERR_FILENO, isInterrupt ? interrupt : term,
                isInterrupt ? sizeof interrupt - 1 : sizeof term - 1);
    ::_exit(1);
}

void Handle(int signal, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // System calls the signal interrupted resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

} // namespace

void StopSignals::EndAtOnce()
{
    Handle(SIGTERM, ExitAtOnce);
    Handle(SIGINT, ExitAtOnce);
}

StopSignals::StopSignals(std::function<void()> onStop, QObject* parent)
    : QObject(parent), m_onStop(std::move(onStop))
{
    // Without a pipe no handler is installed, and the signals keep their default action.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::takeSignal);
    Handle(SIGTERM, OnSignal);
    Handle(SIGINT, OnSignal);
}

StopSignals::~StopSignals()
{
    if (m_notifier == nullptr)
        return;
    // The handlers are replaced before the pipe closes, so a late signal never writes to a closed
    // descriptor.
    EndAtOnce();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void StopSignals::takeSignal()
{
    char bytes[16];
    // Draining every byte turns several signals that arrive together into one call, and stops the
    // notifier firing again for old bytes.
    while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
    }
    if (m_onStop)
        m_onStop();
}
