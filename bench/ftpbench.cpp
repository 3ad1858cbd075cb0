// Uploads one archive with the program's upload module, as the job does, while a 10 ms timer
// ticks on the same event loop; prints "seconds <s> gap_ms <longest time between two ticks>",
// then the phases from the module's own notifications, in seconds from the start:
// "stored <the store's end> checked <the check's result shown>" (-1 for one that never came).
// The check's result is shown after the server's check of the content, the size, the rename
// and the size under the final name; the QUIT follows it.
// The archive's digest is handed over as packing hands it to the job, so the check after the
// store costs what it costs in the program: the server's work, not a reading of the archive.
//
//   ftpbench <host:port> <user> <password> <local folder> <remote folder> <archive name>

#include "bench/GapMeter.h"
#include "bench/UploadWindow.h"
#include "upload/DMFtpData.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 7) {
        std::fprintf(stderr, "usage: ftpbench <host:port> <user> <password> <local folder> "
                             "<remote folder> <archive name>\n");
        return 2;
    }

    UploadWindow w;
    const auto sums = ArchiveSums(QDir(args[4]).filePath(args[6]));
    if (!sums)
        return 1;

    QElapsedTimer clock;
    double stored = -1;
    double checked = -1;
    const int result = RunMeasured(app, [&] {
        QString error;
        clock.start();
        {
            TDMFtp ftp(&w.window, error, &w.bar, &w.status, &w.window);
            ftp.Ftp.setHost(args[1]);
            ftp.Ftp.setUsername(args[2]);
            ftp.Ftp.setPassword(args[3]);
            ftp.ArchiveSha256 = sums->sha256;
            ftp.ArchiveCrc32 = sums->crc32;
            // The module's own handlers still run; the benchmark only notes when they come.
            ftp.Ftp.setWorkEndHandler([&] {
                stored = clock.nsecsElapsed() / 1e9;
                ftp.FtpWorkEnd();
            });
            ftp.ShowStatusText = [&](const QString& text) {
                if (checked < 0 && !ftp.Verification.isEmpty() && text == ftp.Verification)
                    checked = clock.nsecsElapsed() / 1e9;
                w.status.setText(text);
            };
            ftp.Upload(QDir(args[4]).filePath(args[6]), args[5]);
        }
        return error;
    });
    if (result == 0)
        std::printf("stored %.3f checked %.3f\n", stored, checked);
    return result;
}
