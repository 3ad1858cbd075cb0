#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace TestSupport {

// The SHA-256 of a file's content in hex, or an empty array when it cannot be read.
QByteArray Sha256(const QString& path);

// What `openssl x509 -noout -fingerprint -sha256` prints for the certificate in `pemFile`,
// after its "=": "AB:01:...". Empty, with `error` saying why (openssl missing: the Debian
// package openssl), when it cannot be had.
QString OpensslFingerprint(const QString& pemFile, QString* error);

// The message of the UserError `action` throws, or an empty text when it throws none.
QString ErrorOf(const std::function<void()>& action);

} // namespace TestSupport
