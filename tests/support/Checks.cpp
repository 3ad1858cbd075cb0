/*
 * Gives tests three helpers: a hex SHA-256 of a file, the certificate fingerprint that the openssl
 * command prints, and the message of a UserError an action throws. The first two report failure
 * with an empty result, and OpensslFingerprint also fills `error` with the reason.
 */
#include "tests/support/Checks.h"

#include "platform/error/UserError.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace TestSupport {

QByteArray Sha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads the file to its end through the open device.
    hash.addData(&file);
    return hash.result().toHex();
}

QString OpensslFingerprint(const QString& pemFile, QString* error)
{
    // Checked first so that a missing program gives a clear reason instead of a failed start.
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()) {
        *error = QStringLiteral("openssl not found: the check needs the Debian package openssl");
        return {};
    }
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
                   QStringLiteral("-sha256"), QStringLiteral("-in"), pemFile});
    // A run that takes longer than 30 seconds, or that ends with a nonzero exit code, counts as a
    // failure, and openssl's error output goes into the message.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        *error = QStringLiteral("openssl x509 failed on %1: %2")
                     .arg(pemFile, QString::fromLocal8Bit(openssl.readAllStandardError()));
        return {};
    }
    // "sha256 Fingerprint=AB:01:..." (older versions: "SHA256 Fingerprint=").
    const QString printed = QString::fromLatin1(openssl.readAllStandardOutput()).trimmed();
    const qsizetype equals = printed.indexOf(u'=');
    if (equals < 0) {
        *error = QStringLiteral("openssl printed no fingerprint: ") + printed;
        return {};
    }
    // Everything after the first = is returned, for example AB:01:...
    return printed.mid(equals + 1);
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
