#include "FileAttributes.h"

#include <QFile>

#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int AttributesOf(const QString& name, const struct stat& st)
{
    int flags = 0;
    if (S_ISDIR(st.st_mode))
        flags |= faDirectory;
    else if (S_ISREG(st.st_mode))
        flags |= faArchive;
    else
        flags |= faSysFile;
    if ((st.st_mode & S_IWUSR) == 0)
        flags |= faReadOnly;
    if (name.startsWith(QLatin1Char('.')))
        flags |= faHidden;
    return flags;
}

QString LastComponent(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

int FileAttributes(const QString& path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return AttributesOf(LastComponent(path), st);
}

QList<FoundEntry> FindEntries(const QString& folder, int mask)
{
    QList<FoundEntry> found;
    const QByteArray encodedFolder = QFile::encodeName(folder);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(encodedFolder.constData()), &::closedir);
    if (!dir)
        return found;
    const int specialFlags = faHidden | faSysFile | faDirectory;
    while (const dirent* entry = ::readdir(dir.get())) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        struct stat st
        {
        };
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, 0) != 0)
            continue; // vanished or a dangling link: nothing to list
        const int flags = AttributesOf(name, st);
        if ((flags & specialFlags & ~mask) != 0)
            continue;
        found.append({name, flags});
    }
    return found;
}
