/*
 * Lists the folder through FindEntries, keeps names with the wanted extension and, given a cutoff,
 * drops files changed before it or with unreadable times; a listing error returns at once with no
 * names.
 */
#include "app/FolderScan.h"

#include "app/Utils.h"
#include "platform/fileattr/FileAttributes.h"

FolderScan ScanFolder(const QString& folder, const QString& fileExt,
                      const std::optional<QDateTime>& changedSince, const QStringList& held)
{
    FolderScan scan;
    const QList<FoundEntry> entries =
        FindEntries(JoinPath(folder, QString()), faArchive, &scan.error);
    if (scan.error != 0)
        return scan;
    for (const FoundEntry& found : entries) {
        if (!MatchesExtension(found.name, fileExt))
            continue;
        // Held names skip the time test entirely.
        if (changedSince && !held.contains(found.name)) {
            const std::optional<QDateTime> modified = GetFileDate(JoinPath(folder, found.name));
            if (!modified || *modified < *changedSince)
                continue;
        }
        scan.files << found.name;
    }
    return scan;
}
