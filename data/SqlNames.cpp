#include "data/SqlNames.h"

#include "platform/error/UserError.h"

#include <QSqlError>

namespace SqlNames {

bool IsPlainName(const QString& Name)
{
    if (Name.isEmpty() || Name.size() > 63)
        return false;
    for (qsizetype i = 0; i < Name.size(); ++i) {
        const char16_t c = Name.at(i).unicode();
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
        const bool digit = c >= u'0' && c <= u'9';
        if (!letter && !(digit && i > 0))
            return false;
    }
    return true;
}

bool IsTableName(const QString& Name)
{
    const QStringList parts = Name.split(u'.');
    if (parts.size() > 2)
        return false;
    for (const QString& part : parts)
        if (!IsPlainName(part))
            return false;
    return true;
}

void RequirePlainName(const QString& Name, const QString& Role)
{
    if (!IsPlainName(Name))
        throw UserError(QStringLiteral("The %1 name \"%2\" is not a plain name (letters, digits "
                                       "and \"_\" only): no query was run")
                            .arg(Role, Name));
}

void RequireTableName(const QString& Name)
{
    if (!IsTableName(Name))
        throw UserError(QStringLiteral("The table name \"%1\" is not a plain name (letters, "
                                       "digits and \"_\" only): no query was run")
                            .arg(Name));
}

QStringList SplitFieldNames(const QString& Names)
{
    QStringList result;
    for (const QString& part : Names.split(u';', Qt::SkipEmptyParts)) {
        const QString name = part.trimmed();
        if (!name.isEmpty())
            result.append(name);
    }
    return result;
}

// Exports look a field up for every cell: two
// names whose first letters are different ASCII letters (or other ASCII characters) cannot
// be equal, which settles most pairs before the full case-insensitive comparison.
bool SameFieldName(const QString& A, const QString& B)
{
    if (A.isEmpty() || B.isEmpty())
        return A.isEmpty() && B.isEmpty();
    const char16_t a = A.front().unicode();
    const char16_t b = B.front().unicode();
    if (a < 0x80 && b < 0x80) {
        const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c + 32 : c; };
        if (lower(a) != lower(b))
            return false;
    }
    return A == B || A.compare(B, Qt::CaseInsensitive) == 0;
}

QString ErrorText(const QSqlError& Error, const QString& Password)
{
    QString text = Error.databaseText().trimmed();
    const QString driver = Error.driverText().trimmed();
    if (text.isEmpty())
        text = driver;
    else if (!driver.isEmpty() && !text.contains(driver))
        text = driver + QStringLiteral(": ") + text;
    text.replace(u'\n', u' ');
    // Drivers do not echo passwords; this only guards against one that would. A short password
    // cannot be masked inside ordinary words, so then the reason is withheld altogether.
    if (!Password.isEmpty() && text.contains(Password)) {
        if (Password.size() >= 4)
            text.replace(Password, QStringLiteral("******"));
        else
            text = QStringLiteral("reason withheld: it would show the password");
    }
    if (text.isEmpty())
        text = QStringLiteral("unknown database error");
    return text.simplified();
}

} // namespace SqlNames
