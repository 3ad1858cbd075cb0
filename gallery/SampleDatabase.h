#pragma once

#include <QString>

// The gallery's sample: a SQLite file with Italian provinces and cities, created with its
// tables and rows the first time the gallery runs.
namespace SampleDatabase {

// Where the sample lives: the user's data folder (XDG_DATA_HOME, ~/.local/share when unset),
// nebulift/gallery.sqlite.
QString DefaultPath();

// Creates the file with its tables and rows when it does not exist yet; an existing file is
// left as it is (the user's changes stay). Throws UserError naming the file.
void Ensure(const QString& path);

} // namespace SampleDatabase
