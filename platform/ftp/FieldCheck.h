#pragma once

#include <QChar>
#include <QString>

// Texts that go to a server (or come back from one into a message) must stay one line of
// plain text: on an FTP control connection a line break starts a new command.
namespace FieldCheck {

// C0 controls, DEL, C1 controls and Unicode's line and paragraph separators.
bool isControlCharacter(QChar c);

// Throws UserError when `value` holds a control character. `what` names the field in the
// message ("FTP user name", ...). The value itself is not shown: it may be a secret.
void checkField(const QString& what, const QString& value);

// The same for the fields of a request, each under its own name.
void checkLogin(const QString& user, const QString& password);
void checkRemoteFolder(const QString& dir);
void checkRemoteName(const QString& name);

// `text` with every control character replaced by a blank: what a server said, fit to be
// quoted in a message.
QString printable(QString text);

} // namespace FieldCheck
