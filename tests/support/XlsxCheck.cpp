/*
 * Runs readxlsx.py under /usr/bin/python3 on the workbook and returns the first entry of the
 * "sheets" array in the JSON it prints. `error` is written without a null check, so callers must
 * pass one.
 */
#include "tests/support/XlsxCheck.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace TestSupport {

QJsonObject ReadWorkbook(const QString& path, QString* error)
{
    QProcess reader;
    // The Debian interpreter, which has python3-openpyxl; another python3 may come first.
    reader.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(NEBULIFT_TEST_SUPPORT_DIR "/readxlsx.py"), path});
    // Allows up to two minutes. A timeout, crash or nonzero exit puts the script's stderr into the
    // error.
    if (!reader.waitForFinished(120000) || reader.exitStatus() != QProcess::NormalExit ||
        reader.exitCode() != 0) {
        *error = QStringLiteral("openpyxl could not read %1: %2")
                     .arg(path, QString::fromLocal8Bit(reader.readAllStandardError()));
        return {};
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(reader.readAllStandardOutput(), &parseError);
    const QJsonArray sheets = doc.object().value(QStringLiteral("sheets")).toArray();
    // A parse failure makes doc null, and parseError's text then says why.
    if (doc.isNull() || sheets.isEmpty()) {
        *error = QStringLiteral("openpyxl found no sheet in %1 (%2)")
                     .arg(path, parseError.errorString());
        return {};
    }
    return sheets.first().toObject();
}

} // namespace TestSupport
