#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace TestSupport {

// The SHA-256 of a file's content in hex, or an empty array when it cannot be read.
QByteArray Sha256(const QString& path);

// The message of the UserError `action` throws, or an empty text when it throws none.
QString ErrorOf(const std::function<void()>& action);

} // namespace TestSupport
