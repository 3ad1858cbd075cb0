#pragma once

#include <QString>
#include <functional>

// `nebulift --test-connection [--trust]`: the connection test of the FTP settings dialog on
// the stored settings, without a window. Every line of the outcome goes to `print` (standard
// error). Returns the exit status: 0 when the settings work, 1 when not.
//
// With `trust`, a certificate or host key that nothing vouches for is printed in full and
// trusted for good (pinned, or added to the program's known_hosts file), and the test goes
// on; a changed one is never trusted.
int RunConnectionTest(bool trust, const std::function<void(const QString&)>& print);
