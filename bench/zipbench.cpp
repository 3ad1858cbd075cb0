// Packs files with our ZIP writer and reports what the benchmark script compares.
//
//   zipbench pack <archive> <files...>   prints "seconds <s> bytes <archive size>"
//   zipbench gap  <archive> <files...>   packs on the event-loop thread as the program does,
//                                        with a 10 ms timer ticking; prints the longest time
//                                        between two ticks: "gap_ms <ms> seconds <s>"
//   zipbench digest <archive>            hashes the archive as the writer does while packing,
//                                        and with QCryptographicHash for comparison:
//                                        "digest <s> qt_sha256 <s>"
//
// The base folder is the folder of the first file, as in the program, where all listed files
// lie in the source folder. NEBULIFT_ENGINE=zlib packs with the zlib engine instead of the
// default one (ISA-L where the build has it), so both can be measured side by side.
// NEBULIFT_ZIP64=1 allows Zip64, as the AllowZip64 setting or --zip64 does in the program.
// NEBULIFT_DIGEST=off packs without the archive's digest, to show what computing it costs.
// NEBULIFT_FITS=1 turns FITS compression on, as the FitsCompression setting does; the line of
// each frame goes to standard error.

#include "bench/GapMeter.h"
#include "platform/error/UserError.h"
#include "platform/zip/StreamDigest.h"
#include "platform/zip/ZipWriter.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

namespace {

// What the main window does to stay alive: three passes over pending events.
void pumpMessages()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

void pack(const QString& archive, const QStringList& files, const std::function<void()>& pump)
{
    ZipWriter zip;
    if (qEnvironmentVariable("NEBULIFT_ENGINE") == QLatin1String("zlib"))
        zip.setEngine(ParallelDeflate::Engine::Zlib);
    zip.setZip64(qEnvironmentVariable("NEBULIFT_ZIP64") == QLatin1String("1"));
    zip.setDigestOn(qEnvironmentVariable("NEBULIFT_DIGEST") != QLatin1String("off"));
    zip.setFitsCompression(qEnvironmentVariable("NEBULIFT_FITS") == QLatin1String("1"));
    zip.setNoticeCallback(
        [](const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); });
    zip.setFileName(archive);
    zip.setBaseDir(QFileInfo(files.first()).absolutePath());
    zip.setProgressCallback(pump);
    zip.create();
    for (const QString& file : files) {
        if (pump)
            pump();
        zip.addFile(file);
    }
    zip.close();
}

} // namespace

// The digest the writer computes aside while packing, timed alone on the finished archive
// (from memory, so that the disk does not count), against Qt's own SHA-256.
int digest(const QString& archive)
{
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(archive));
        return 1;
    }
    const QByteArray bytes = file.readAll();
    QElapsedTimer clock;
    clock.start();
    const StreamDigest::Sums sums = StreamDigest::of(bytes);
    const double ours = clock.nsecsElapsed() / 1e9;
    clock.restart();
    const QByteArray qt = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    const double theirs = clock.nsecsElapsed() / 1e9;
    if (qt != sums.sha256) {
        std::fprintf(stderr, "the two SHA-256 differ\n");
        return 1;
    }
    std::printf("digest %.3f qt_sha256 %.3f\n", ours, theirs);
    return 0;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("digest"))
        return digest(args[2]);
    if (args.size() < 4 || (args[1] != QLatin1String("pack") && args[1] != QLatin1String("gap"))) {
        std::fprintf(stderr, "usage: zipbench pack|gap <archive> <files...> | digest <archive>\n");
        return 2;
    }
    const QString archive = args[2];
    const QStringList files = args.mid(3);

    try {
        if (args[1] == QLatin1String("pack")) {
            QElapsedTimer clock;
            clock.start();
            pack(archive, files, {});
            std::printf("seconds %.3f bytes %lld engine %s\n", clock.nsecsElapsed() / 1e9,
                        QFileInfo(archive).size(),
                        qEnvironmentVariable("NEBULIFT_ENGINE") == QLatin1String("zlib")
                            ? "zlib"
                            : ParallelDeflate::engineName(ParallelDeflate::defaultEngine()));
            return 0;
        }

        GapMeter gaps;
        double seconds = 0;
        QTimer::singleShot(0, [&] {
            gaps.start();
            try {
                pack(archive, files, pumpMessages);
            } catch (const UserError& e) {
                std::fprintf(stderr, "%s\n", e.what());
                app.exit(1);
                return;
            }
            // The gap up to the end of packing counts too.
            seconds = gaps.stop();
            app.quit();
        });
        if (app.exec() != 0)
            return 1;
        std::printf("gap_ms %.1f seconds %.3f\n", gaps.longestMs(), seconds);
        return 0;
    } catch (const UserError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
