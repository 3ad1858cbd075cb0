#pragma once

#include <QString>

// The texts of reading a stored file back, of listing the working folder (the data
// connections that carry both) and of a rename onto a taken name, beside the other texts of
// the FTP layer (FtpMessages.h), in the same namespace.
namespace FtpText {

// Steps, as the messages name them.
QString readingBack(const QString& remoteName);
QString listing();

// A data connection that did not open in the mode in use (`active`; TLS is always passive),
// with the mode to try instead.
QString dataConnectionFailed(const QString& server, bool active, bool tls, const QString& why);
QString readRefused(const QString& remoteName, const QString& server, const QString& why);
QString nameTaken(const QString& from, const QString& to, const QString& server);

} // namespace FtpText
