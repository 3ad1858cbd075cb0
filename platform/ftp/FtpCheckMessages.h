#pragma once

#include <QString>

// The texts of a server's checks of a stored file and of removing a file, beside the other
// texts of the FTP layer (FtpMessages.h), in the same namespace.
namespace FtpText {

// Steps, as the messages name them.
QString checking(const QString& remoteName);
QString removing(const QString& remoteName);
QString askingFeatures();

// `check` is the check's name as the user knows it ("SHA-256").
QString checksumNotOffered(const QString& kind, const QString& server, const QString& check);
QString noRangeChecksum(const QString& server, const QString& check);
QString checksumRefused(const QString& remoteName, const QString& server, const QString& reply);
QString checksumUnreadable(const QString& remoteName, const QString& server, const QString& reply);
QString removeRefused(const QString& remoteName, const QString& server, const QString& why);

} // namespace FtpText
