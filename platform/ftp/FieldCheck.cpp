/*
 * Refuses request fields that hold a control character by throwing a UserError that names only the
 * field, and blanks such characters out of server text for messages. The login, folder and file
 * checks each just pass their field's name to checkField.
 */
#include "platform/ftp/FieldCheck.h"

#include "platform/error/UserError.h"
#include "platform/ftp/FtpMessages.h"

namespace FieldCheck {

bool isControlCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || c == QChar::LineSeparator ||
           c == QChar::ParagraphSeparator;
}

void checkField(const QString& what, const QString& value)
{
    for (const QChar c : value) {
        if (isControlCharacter(c))
            throw UserError(FtpText::controlCharacter(what));
    }
}

void checkLogin(const QString& user, const QString& password)
{
    checkField(FtpText::userField(), user);
    checkField(FtpText::passwordField(), password);
}

void checkRemoteFolder(const QString& dir)
{
    checkField(FtpText::remoteFolderField(), dir);
}

void checkRemoteName(const QString& name)
{
    checkField(FtpText::remoteFileField(), name);
}

QString printable(QString text)
{
    for (QChar& c : text) {
        if (isControlCharacter(c))
            c = u' ';
    }
    // The length is kept because each control character becomes one blank, so "a\r\nb" gives "a
    // b".
    return text;
}

} // namespace FieldCheck
