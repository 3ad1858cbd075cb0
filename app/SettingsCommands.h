#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The settings from a script or a terminal, without a window: `nebulift --set` and
// `nebulift --show-settings`. Both name the settings as they are stored (SettingsTable).

// Stores every NAME=VALUE of `assignments` and, with `passwordFromStdin` and
// `passphraseFromStdin`, the FTP password and the key passphrase read from standard input
// (one line each, in that order), exactly as the window stores them. An assignment that is no
// NAME=VALUE, an unknown name, a secret on the command line or a bad value stores nothing: its
// reason goes to `complain` and the status is ExitUsage. Returns 0 when stored, 1 when the
// settings could not be written.
int RunSetSettings(const QStringList& assignments, bool passwordFromStdin, bool passphraseFromStdin,
                   const std::function<void(const QString&)>& say,
                   const std::function<void(const QString&)>& complain);

// Every setting as NAME=VALUE to `say`, secrets masked; the stored texts, not the record's
// corrections. Changes nothing. Returns 0, or 1 when the settings cannot be read.
int RunShowSettings(const std::function<void(const QString&)>& say,
                    const std::function<void(const QString&)>& complain);
