#include "app/UnattendedRun.h"

#include "app/Utils.h"
#include "platform/fileattr/FileAttributes.h"
#include "settings/Config.h"

#include <QDir>

#include <cstdio>

QString TUnattendedRun::Apply(TConfig& config)
{
    qint32 hours = 0;
    if (m_parameters.size() >= 2) {
        bool ok = false;
        hours = m_parameters.at(1).toInt(&ok, 10);
        if (!ok)
            return {};
    }
    const QString folder = m_parameters.at(0);
    const int attributes = FileAttributes(folder);
    if (attributes >= 0 && (attributes & faDirectory)) {
        config.Hours = hours;
        // Kept as an absolute path: the setting outlives this run's working folder.
        config.LocalDir = QDir::cleanPath(QDir(folder).absolutePath());
    } else {
        // The stored folder is used instead, as it always was; a mistyped folder in a crontab
        // must still show in the run's log.
        Echo(QStringLiteral("Folder \"%1\" does not exist; using the stored folder \"%2\".")
                 .arg(folder, config.LocalDir));
    }
    config.RecentFiles = hours != 0;
    m_armed = true;
    // A prefix with a control character (a script saved with CR LF line ends) would be stored
    // and spoil every later run: it is refused here, and the stored prefix stays.
    if (m_parameters.size() != 3)
        return {};
    const QString problem = PrefixProblem(m_parameters.at(2));
    if (problem.isEmpty()) {
        config.PrefixZipFile = m_parameters.at(2);
        return {};
    }
    // An empty stored prefix is no prefix for the run: the scan derives one from the first
    // frame's name, and the line says so rather than promise "".
    if (config.PrefixZipFile.isEmpty())
        return problem + QStringLiteral(" and was not taken from the command line; the prefix "
                                        "is derived from the first file's name instead.");
    return problem + QStringLiteral(" and was not taken from the command line; the stored prefix "
                                    "\"%1\" is used instead.")
                         .arg(config.PrefixZipFile);
}

void TUnattendedRun::Echo(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

void TUnattendedRun::EchoProgress(const QString& text)
{
    if (m_progressEcho.isValid() && m_progressEcho.elapsed() < 5000)
        return;
    m_progressEcho.start();
    Echo(text);
}
