#include "app/TerminalInput.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace TerminalInput {

namespace {

// The terminal's settings while the echo is off, for the signal handler that puts them back.
struct termios g_saved;
volatile std::sig_atomic_t g_echoOff = 0;

void RestoreEchoAndDie(int signal)
{
    if (g_echoOff != 0)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

std::optional<QString> ReadRawLine()
{
    char* buffer = nullptr;
    size_t capacity = 0;
    const ssize_t length = ::getline(&buffer, &capacity, stdin);
    if (length < 0) {
        std::free(buffer);
        return std::nullopt;
    }
    std::string line(buffer, size_t(length));
    std::free(buffer);
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromLocal8Bit(line.data(), qsizetype(line.size()));
}

void Prompt(const QString& prompt)
{
    std::fputs(prompt.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

} // namespace

bool IsTerminal()
{
    return ::isatty(STDIN_FILENO) != 0;
}

std::optional<QString> ReadLine(const QString& prompt)
{
    Prompt(prompt);
    const std::optional<QString> line = ReadRawLine();
    // Answers from a file or a pipe are not echoed: each question still gets a line of its own.
    if (line && !prompt.isEmpty() && !IsTerminal()) {
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    return line;
}

std::optional<QString> ReadSecretLine(const QString& prompt)
{
    if (!IsTerminal() || ::tcgetattr(STDIN_FILENO, &g_saved) != 0)
        return ReadLine(prompt);
    // The echo goes off before the prompt shows, so that nothing typed after it is seen.
    struct termios quiet = g_saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;
    const auto oldInt = std::signal(SIGINT, RestoreEchoAndDie);
    const auto oldTerm = std::signal(SIGTERM, RestoreEchoAndDie);
    const auto oldHup = std::signal(SIGHUP, RestoreEchoAndDie);
    g_echoOff = 1;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    Prompt(prompt);
    const std::optional<QString> line = ReadRawLine();
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    g_echoOff = 0;
    std::signal(SIGINT, oldInt);
    std::signal(SIGTERM, oldTerm);
    std::signal(SIGHUP, oldHup);
    return line;
}

} // namespace TerminalInput
