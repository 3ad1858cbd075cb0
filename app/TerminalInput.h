#pragma once

#include <QString>

#include <optional>

// Lines the user types on standard input, for the set-up without a window. Prompts go to
// standard output, which is flushed first, so that they show before the program waits.
namespace TerminalInput {

// True when standard input is a terminal, where a person types.
bool IsTerminal();

// The next line without its line end (LF or CR LF); nothing at the end of the input.
std::optional<QString> ReadLine(const QString& prompt);

// The same without echo when standard input is a terminal: a secret typed there is never
// shown, and the terminal's echo comes back even when Ctrl+C ends the program meanwhile.
std::optional<QString> ReadSecretLine(const QString& prompt);

} // namespace TerminalInput
