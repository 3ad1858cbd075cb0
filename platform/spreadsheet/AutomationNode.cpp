/*
 * Argument and state checks for spreadsheet automation calls: each helper either returns the
 * converted value or throws a UserError naming the call or value at fault, so callers can use its
 * result without checking further.
 */
#include "platform/spreadsheet/AutomationNode.h"

#include "platform/error/UserError.h"

namespace Spreadsheet {

void AppState::CheckRunning() const
{
    // Either flag alone is enough: once quit or released is set, every call that checks here
    // fails.
    if (quit || released)
        throw UserError(QStringLiteral("The spreadsheet application has been closed"));
}

void UnknownName(const QString& name)
{
    throw UserError(QStringLiteral("The spreadsheet does not know the name \"%1\"").arg(name));
}

void ExpectArgs(const QString& name, const QVariantList& args, qsizetype count)
{
    if (args.size() != count)
        throw UserError(QStringLiteral("\"%1\" takes %2 argument(s), not %3")
                            .arg(name)
                            .arg(count)
                            .arg(args.size()));
}

int IntArg(const QString& name, const QVariant& value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    // A fraction fails the round trip through int: 2.5 becomes 2, which differs from 2.5, so it is
    // refused, while 3.0 passes as 3.
    if (!ok || number != double(int(number)))
        throw UserError(
            QStringLiteral("\"%1\" needs a whole number, not \"%2\"").arg(name, value.toString()));
    return int(number);
}

SheetAddress::Range RangeArg(const QVariantList& args)
{
    ExpectArgs(QStringLiteral("Range"), args, 1);
    SheetAddress::Range range;
    if (!SheetAddress::ParseRange(args[0].toString(), range))
        throw UserError(
            QStringLiteral("\"%1\" is not a spreadsheet address").arg(args[0].toString()));
    return range;
}

} // namespace Spreadsheet
