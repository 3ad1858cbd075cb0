#include "platform/ftp/FtpWorkingFolder.h"

#include "platform/ftp/CurlConnection.h"

void FtpWorkingFolder::loggedIn(const QStringList& replyLines)
{
    m_loginPath = pathInPwdReply(replyLines);
    m_dir.clear();
    m_server = QString();
}

QStringList FtpWorkingFolder::commands() const
{
    if (m_server == m_dir)
        return {};
    QStringList cwd;
    // An absolute folder is reached from anywhere; anything else from the login folder. A
    // server that named no login folder is where it is, as before any request.
    const bool fromLogin = m_dir.isEmpty() || !m_dir.startsWith(u'/');
    if (fromLogin && m_server != QString() && !m_loginPath.isEmpty())
        cwd << QStringLiteral("CWD ") + m_loginPath;
    if (!m_dir.isEmpty())
        cwd << QStringLiteral("CWD ") + m_dir;
    return cwd;
}

QString FtpWorkingFolder::pathInPwdReply(const QStringList& replyLines)
{
    for (const QString& line : replyLines) {
        const qsizetype open = line.indexOf(u'"');
        if (FtpReplyCode(line) != 257 || open < 0)
            continue;
        QString path;
        for (qsizetype i = open + 1; i < line.size(); ++i) {
            if (line.at(i) != u'"') {
                path += line.at(i);
            } else if (i + 1 < line.size() && line.at(i + 1) == u'"') {
                path += u'"';
                ++i;
            } else {
                return path;
            }
        }
    }
    return {};
}
