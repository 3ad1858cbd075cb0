/*
 * Checks an archive with two independent readers in turn: unzip's test mode, then Python's
 * zipfile. It returns the names zipfile lists. The first reader that fails ends the check, with
 * its output as the error.
 */
#include "tests/support/ZipCheck.h"

#include <QProcess>

namespace TestSupport {

namespace {

// Bounded by two minutes. On failure both streams go into `error`, since a tool may report on
// either. `output` is written only on success.
bool Run(const QString& program, const QStringList& arguments, QByteArray* output, QString* error)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        *error = program + QStringLiteral(" failed: ") +
                 QString::fromLocal8Bit(process.readAllStandardOutput() +
                                        process.readAllStandardError());
        return false;
    }
    *output = process.readAllStandardOutput();
    return true;
}

} // namespace

QStringList CheckedZipEntries(const QString& archivePath, QString* error)
{
    QByteArray output;
    // Quiet test mode. Its output is overwritten by the next Run, because only success matters
    // here.
    if (!Run(QStringLiteral("unzip"), {QStringLiteral("-tq"), archivePath}, &output, error))
        return {};
    // testzip() returns the first bad entry's name or None. sys.exit with a string prints it to
    // stderr and exits with 1, which Run reports as a failure.
    const QString script = QStringLiteral("import sys, zipfile\n"
                                          "z = zipfile.ZipFile(sys.argv[1])\n"
                                          "bad = z.testzip()\n"
                                          "if bad: sys.exit('bad entry ' + bad)\n"
                                          "for i in z.infolist(): print(i.filename)\n");
    if (!Run(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, archivePath},
             &output, error))
        return {};
    // One name per line, in infolist order. SkipEmptyParts drops the empty part after the final
    // newline.
    return QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace TestSupport
