/*
 * Makes one temporary folder with config and data subfolders and points the XDG variables at paths
 * inside it, overwriting any values already set. The test main macro builds this object before the
 * application object.
 */
#include "tests/support/TestMain.h"

#include <QDir>
#include <cstdlib>

namespace TestSupport {

PrivateUserDirs::PrivateUserDirs()
{
    // qFatal ends the program, so no test runs against the real user's folders.
    if (!m_root.isValid())
        qFatal("cannot create a temporary folder for the test's user settings");
    QDir(m_root.path()).mkpath(QStringLiteral("config"));
    QDir(m_root.path()).mkpath(QStringLiteral("data"));
    ::setenv("XDG_CONFIG_HOME", QFile::encodeName(configHome()).constData(), 1);
    ::setenv("XDG_DATA_HOME", QFile::encodeName(dataHome()).constData(), 1);
    // The delivery record too: no test may see or change the real user's.
    ::setenv("XDG_STATE_HOME",
             QFile::encodeName(m_root.path() + QStringLiteral("/state")).constData(), 1);
}

QString PrivateUserDirs::configHome() const
{
    return m_root.path() + QStringLiteral("/config");
}

QString PrivateUserDirs::dataHome() const
{
    return m_root.path() + QStringLiteral("/data");
}

} // namespace TestSupport
