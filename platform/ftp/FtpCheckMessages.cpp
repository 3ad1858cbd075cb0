/*
 * Builds the texts for checksum and remove steps. The step phrases start with "while" and fill the
 * step slot of other messages. The rest are whole sentences naming the server, the file and the
 * server's reply.
 */
#include "platform/ftp/FtpCheckMessages.h"

namespace FtpText {

QString checking(const QString& remoteName)
{
    return QStringLiteral("while asking for the checksum of \"%1\"").arg(remoteName);
}

QString removing(const QString& remoteName)
{
    return QStringLiteral("while removing \"%1\"").arg(remoteName);
}

QString askingFeatures()
{
    return QStringLiteral("while asking what the server offers (FEAT)");
}

QString checksumNotOffered(const QString& kind, const QString& server, const QString& check)
{
    // An empty check name drops the algorithm word, giving "FTP server host offers no checksum of
    // stored files."
    if (check.isEmpty())
        return QStringLiteral("%1 server %2 offers no checksum of stored files.").arg(kind, server);
    // `kind` fills the first slot, so the sentence reads "SFTP server host offers no SHA-256
    // checksum of stored files."
    return QStringLiteral("%1 server %2 offers no %3 checksum of stored files.")
        .arg(kind, server, check);
}

QString noRangeChecksum(const QString& server, const QString& check)
{
    return QStringLiteral("FTP server %1 cannot make a %2 checksum of part of a file.")
        .arg(server, check);
}

QString checksumRefused(const QString& remoteName, const QString& server, const QString& reply)
{
    return QStringLiteral("FTP server %1 refused the checksum of \"%2\": %3")
        .arg(server, remoteName, reply);
}

QString checksumUnreadable(const QString& remoteName, const QString& server, const QString& reply)
{
    return QStringLiteral("FTP server %1 answered the checksum request for \"%2\" with no "
                          "checksum: %3")
        .arg(server, remoteName, reply);
}

QString removeRefused(const QString& remoteName, const QString& server, const QString& why)
{
    return QStringLiteral("Removing \"%1\" on %2 refused: %3").arg(remoteName, server, why);
}

} // namespace FtpText
