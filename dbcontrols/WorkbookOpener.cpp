#include "dbcontrols/WorkbookOpener.h"

#include <QDesktopServices>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace WorkbookOpener {

namespace {

std::function<bool(const QString&)>& Replacement()
{
    static std::function<bool(const QString&)> replacement;
    return replacement;
}

// The desktop's launcher (xdg-open) takes any file and reports success, also when no program
// is there for its type: it then fails where nobody sees it. xdg-mime, from the same tools,
// names the program the desktop would start, or nothing. Without it, or when it cannot answer,
// the launcher's own word has to do.
bool DesktopHasProgramFor(const QString& path)
{
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty())
        return true;
    QProcess query;
    query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"),
                          QMimeDatabase().mimeTypeForFile(path).name()});
    if (!query.waitForFinished(10000)) {
        query.kill();
        query.waitForFinished();
        return true;
    }
    if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0)
        return true;
    return !query.readAllStandardOutput().trimmed().isEmpty();
}

} // namespace

bool Open(const QString& path)
{
    if (const auto& replacement = Replacement())
        return replacement(path);
    return DesktopHasProgramFor(path) && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void SetReplacement(std::function<bool(const QString& path)> replacement)
{
    Replacement() = std::move(replacement);
}

} // namespace WorkbookOpener
