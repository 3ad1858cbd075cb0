/*
 * Carries a user-facing message through std::runtime_error as UTF-8 and back.
 */
#include "platform/error/UserError.h"

UserError::UserError(const QString& message) : std::runtime_error(message.toStdString()) {}

QString UserError::text() const
{
    return QString::fromUtf8(what());
}
