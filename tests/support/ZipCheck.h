#pragma once

#include <QString>
#include <QStringList>

namespace TestSupport {

// What real readers make of an archive: `unzip -t` must pass, and Python's zipfile must find
// no bad entry. Returns the entry names in archive order, or an empty list with `error` set.
QStringList CheckedZipEntries(const QString& archivePath, QString* error);

} // namespace TestSupport
