#include "tests/support/Checks.h"

#include "platform/error/UserError.h"

#include <QCryptographicHash>
#include <QFile>

namespace TestSupport {

QByteArray Sha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

QString ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const UserError& e) {
        return e.text();
    }
    return {};
}

} // namespace TestSupport
