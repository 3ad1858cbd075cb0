#pragma once

#include <QDateTime>
#include <QStringList>
#include <optional>

// What one scan of the source folder found.
struct FolderScan
{
    QStringList files; // the names the next job packs, in the folder's order
    int error = 0;     // the system's error number when the folder could not be read
};

// The regular files of `folder` whose extension is `fileExt` (see MatchesExtension) and, when
// `changedSince` is given, whose modification time (see GetFileDate) is not before it. A file
// whose time cannot be read is left out. A folder that exists but cannot be listed sets
// `error`; one that does not exist lists nothing. Names in `held` (frames an earlier run left
// out because they were still being written) are listed whatever their time says.
FolderScan ScanFolder(const QString& folder, const QString& fileExt,
                      const std::optional<QDateTime>& changedSince, const QStringList& held = {});
