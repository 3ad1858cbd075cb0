#pragma once

#include <QString>

#include <functional>

// `nebulift --configure`: the FTP settings asked one by one in the terminal, for a machine
// without a display or a session over ssh. Each question shows the stored value, which Enter
// keeps; an answer the window would not store is refused and asked again. The connection test
// follows on request, with the trust question in the terminal, and the settings are stored as
// the window stores them once the user agrees. Text goes to `say` (standard output).
// Returns 0 when the settings were stored, 1 when not (the input ended, the user declined,
// or they could not be written).
int RunTerminalSetup(const std::function<void(const QString&)>& say);
