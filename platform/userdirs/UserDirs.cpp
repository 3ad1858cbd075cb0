/*
 * Each folder comes from its XDG variable, or from a fixed path below the home folder, with the
 * program's own folder name added in every case.
 */
#include "platform/userdirs/UserDirs.h"

#include <QDir>

namespace {

QString ProgramDir(const char* variable, const QString& fallback)
{
    QString base = qEnvironmentVariable(variable);
    // A relative value counts as unset, so XDG_CONFIG_HOME=cfg gives the home folder plus
    // /.config/nebulift.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + fallback;
    return base + QStringLiteral("/nebulift");
}

} // namespace

namespace UserDirs {

QString ConfigDir()
{
    return ProgramDir("XDG_CONFIG_HOME", QStringLiteral("/.config"));
}

QString DataDir()
{
    return ProgramDir("XDG_DATA_HOME", QStringLiteral("/.local/share"));
}

QString StateDir()
{
    return ProgramDir("XDG_STATE_HOME", QStringLiteral("/.local/state"));
}

} // namespace UserDirs
