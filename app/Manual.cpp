#include "Manual.h"

#include "Feedback.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QDesktopServices>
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

void OpenManual(QWidget* parent)
{
    OpenManual(parent, QCoreApplication::applicationFilePath());
}

void OpenManual(QWidget* parent, const QString& executablePath)
{
    const QString path = ManualPath(executablePath);
    if (QFileInfo(path).isFile()) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
        return;
    }
    Feedback::ShowMessage(parent, QStringLiteral("File \"%1\" not found.").arg(path),
                          QStringLiteral("Error"), QMessageBox::Critical, QMessageBox::Ok);
}
