#pragma once

#include <QString>

// The program's own folders in the user's home, as the XDG base directory rules place them.
// Every file the program keeps for the user (settings, key, trusted hosts) lives below one
// of these two, so that moving them takes one environment variable.
namespace UserDirs {

// $XDG_CONFIG_HOME/nebulift, or ~/.config/nebulift when the variable is unset, empty or not
// an absolute path (the rules say a relative one is to be ignored).
QString ConfigDir();

// $XDG_DATA_HOME/nebulift, or ~/.local/share/nebulift on the same terms.
QString DataDir();

// $XDG_STATE_HOME/nebulift, or ~/.local/state/nebulift on the same terms: what the program
// keeps between runs that is neither a setting nor worth a backup (the delivery record).
QString StateDir();

} // namespace UserDirs
