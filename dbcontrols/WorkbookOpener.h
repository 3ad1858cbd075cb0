#pragma once

#include <QString>
#include <functional>

// How the grid hands a saved workbook to the user: with the program the desktop has for the
// file's type.
namespace WorkbookOpener {

// Opens `path` with the desktop's program for its type; false when the desktop has none or
// nothing could be started, so that the caller can say where the workbook was saved.
bool Open(const QString& path);

// Test seam: while set, Open hands the path to `replacement` instead of the desktop; an empty
// function restores the desktop.
void SetReplacement(std::function<bool(const QString& path)> replacement);

} // namespace WorkbookOpener
