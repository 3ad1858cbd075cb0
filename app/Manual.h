#pragma once

#include <QString>

class QWidget;

// The user manual is "Manual.pdf" in the folder of the program's own executable: the drive
// and directory of `executablePath` followed by that name.
QString ManualPath(const QString& executablePath);

// Where an installed program keeps its manual: its documents' folder, found from the folder of
// `executablePath` ("/usr/bin/nebulift" gives "/usr/share/doc/nebulift/Manual.pdf").
QString InstalledManualPath(const QString& executablePath);

// Opens the manual beside the running program (or, when there is none, the installed one)
// with the program the desktop associates with PDF files, or tells the user that it is
// missing, or that the desktop has no program to open
// it with. Whether the viewer that was started could show the file is not reported: the
// desktop gives no reliable answer.
void OpenManual(QWidget* parent);
// The same for the program at `executablePath`.
void OpenManual(QWidget* parent, const QString& executablePath);
