#pragma once

#include <QString>
#include <QStringList>

class QSqlError;

// Names that end up inside SQL text, and the texts of database errors.
//
// Table and field names come from the calling code, not from the user, but they are still
// written into SQL text, where a stray quote or semicolon would change what the statement
// does. Every such name must be a plain name (letters, digits and underscores, not starting
// with a digit; a table may carry one schema prefix, "sales.cities"). Anything else is
// refused before a statement is built. Values never go into SQL text: they are bound.
namespace SqlNames {

// Letters, digits and "_", not starting with a digit, at most 63 characters (the longest
// name PostgreSQL keeps).
bool IsPlainName(const QString& Name);
// A plain name, or a schema and a plain name joined by one ".".
bool IsTableName(const QString& Name);

// Throw a UserError naming the role ("field", "table") and the refused name.
void RequirePlainName(const QString& Name, const QString& Role);
void RequireTableName(const QString& Name);

// "a;b; c" -> {"a", "b", "c"}: the separator of multi-field names (key fields, list fields).
QStringList SplitFieldNames(const QString& Names);

// Field names compare without regard to case ("Città" is "CITTÀ").
bool SameFieldName(const QString& A, const QString& B);

// The database's own explanation of an error, on one line, without any of the secrets: the
// connection's password never appears in it, even if a driver were to echo it.
QString ErrorText(const QSqlError& Error, const QString& Password = QString());

} // namespace SqlNames
