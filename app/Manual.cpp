#include "app/Manual.h"

#include "app/Utils.h"
#include "controls/Feedback.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

QString ManualPath(const QString& executablePath)
{
    // The splitter keeps to the old 260-character paths; a program installed deeper than that
    // must still find the manual beside it.
    if (executablePath.size() >= 255)
        return QFileInfo(executablePath).absolutePath() + QStringLiteral("/Manual.pdf");
    QString drive;
    QString directory;
    QString unused;
    SplitFileName(executablePath, drive, directory, unused, unused, unused);
    return drive + directory + QStringLiteral("Manual.pdf");
}

QString InstalledManualPath(const QString& executablePath)
{
    const QDir folder = QFileInfo(executablePath).absoluteDir();
    return QDir::cleanPath(
        folder.filePath(QStringLiteral(NEBULIFT_INSTALLED_MANUAL_DIR "/Manual.pdf")));
}

void OpenManual(QWidget* parent)
{
    OpenManual(parent, QCoreApplication::applicationFilePath());
}

void OpenManual(QWidget* parent, const QString& executablePath)
{
    // The build tree keeps the manual beside the program; a package keeps it with the
    // program's documents. Missing from both, the place beside the program is the one named.
    const QString beside = ManualPath(executablePath);
    const QString installed = InstalledManualPath(executablePath);
    const QString path = QFileInfo(beside).isFile() ? beside : installed;
    if (QFileInfo(path).isFile()) {
        // Where the desktop has no program to hand a document to (no xdg-open, no desktop
        // at all), nothing would open and the click would seem lost: say so, and where the
        // manual is, so the user can open it by other means.
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
            Feedback::ShowMessage(parent,
                                  QStringLiteral("No program to open PDF files was found. The "
                                                 "manual is \"%1\".")
                                      .arg(path),
                                  QStringLiteral("Error"), QMessageBox::Warning, QMessageBox::Ok);
        return;
    }
    Feedback::ShowMessage(parent, QStringLiteral("File \"%1\" not found.").arg(beside),
                          QStringLiteral("Error"), QMessageBox::Critical, QMessageBox::Ok);
}
