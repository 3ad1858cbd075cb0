/*
 * Builds the texts for reading a stored file back, listing the working folder, a data connection
 * that failed to open and a rename onto a taken name. Each function fills a fixed English template
 * with QString::arg.
 */
#include "platform/ftp/FtpReadMessages.h"

namespace FtpText {

QString readingBack(const QString& remoteName)
{
    return QStringLiteral("while reading back \"%1\"").arg(remoteName);
}

QString listing()
{
    return QStringLiteral("while listing the remote folder");
}

QString dataConnectionFailed(const QString& server, bool active, bool tls, const QString& why)
{
    const QString failed =
        QStringLiteral("FTP server %1 could not open a data connection in %2 mode (%3).")
            .arg(server, active ? QStringLiteral("active") : QStringLiteral("passive"), why);
    // Active is tested first, so `tls` only changes the advice in passive mode: active gets "turn
    // on passive", passive TLS gets the firewall note, plain passive gets "try active".
    if (active)
        return failed + QStringLiteral(" Turn on passive mode (needed behind most routers and "
                                       "firewalls) and try again.");
    if (tls)
        return failed + QStringLiteral(" FTP over TLS always uses passive mode: the server, or a "
                                       "firewall in between, must let its passive data "
                                       "connections through.");
    return failed + QStringLiteral(" Try active mode (turn passive mode off), or ask the "
                                   "server's administrator to open its passive ports.");
}

QString readRefused(const QString& remoteName, const QString& server, const QString& why)
{
    return QStringLiteral("Server %1 refuses to hand back \"%2\": %3").arg(server, remoteName, why);
}

QString nameTaken(const QString& from, const QString& to, const QString& server)
{
    // Multi-argument arg fills every %2, so the new name appears twice.
    return QStringLiteral("Renaming \"%1\" to \"%2\" on %3 refused: \"%2\" exists already.")
        .arg(from, to, server);
}

} // namespace FtpText
