#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Where an FTP session's server is and which CWDs take it to the working folder. Every
// change of folder is sent by us, before the request that needs it, so that each request
// says the least: libcurl, given a folder in a URL on a reused connection, goes back to the
// login folder first with a CWD of its own, a round trip an upload does not need.
//
// A folder is sent as given: a relative one from the login folder, so the server goes back
// there first (to the path its PWD reply named at login) when it is anywhere else.
class FtpWorkingFolder
{
public:
    // The login's replies: the server is in the login folder, which is the working folder.
    void loggedIn(const QStringList& replyLines);
    // The working folder for the next requests; empty for the login folder.
    void choose(const QString& dir) { m_dir = dir; }
    const QString& dir() const { return m_dir; }
    // The CWDs that take the server from where it is to the working folder; none when it is
    // there.
    QStringList commands() const;
    // The request that sent commands() succeeded: the server is in the working folder.
    void arrived() { m_server = m_dir; }
    // A request that sent commands() failed: where the server is can no longer be told.
    void lost() { m_server.reset(); }

    // The path in a PWD reply ('257 "/home/x" is the current directory', a quote in the
    // path doubled); empty when none of `replyLines` is one.
    static QString pathInPwdReply(const QStringList& replyLines);

private:
    QString m_dir;
    QString m_loginPath;
    std::optional<QString> m_server = QString(); // unknown when empty
};
