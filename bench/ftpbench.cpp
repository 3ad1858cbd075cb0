// Uploads one archive with the program's upload module, as the job does, while a 10 ms timer
// ticks on the same event loop; prints "seconds <s> gap_ms <longest time between two ticks>".
// The archive's digest is handed over as packing hands it to the job, so the check after the
// store costs what it costs in the program: the server's work, not a reading of the archive.
//
//   ftpbench <host:port> <user> <password> <local folder> <remote folder> <archive name>

#include "bench/GapMeter.h"
#include "platform/zip/StreamDigest.h"
#include "upload/DMFtpData.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QWidget>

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

    QWidget window;
    window.setWindowTitle(QStringLiteral("Nebulift"));
    QProgressBar bar(&window);
    QLabel status(&window);
    window.show();

    QFile archive(QDir(args[4]).filePath(args[6]));
    if (!archive.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(archive.fileName()));
        return 1;
    }
    const StreamDigest::Sums sums = StreamDigest::of(archive.readAll());

    return RunMeasured(app, [&] {
        QString error;
        {
            TDMFtp ftp(&window, error, &bar, &status, &window);
            ftp.Ftp.setHost(args[1]);
            ftp.Ftp.setUsername(args[2]);
            ftp.Ftp.setPassword(args[3]);
            ftp.ArchiveSha256 = sums.sha256;
            ftp.ArchiveCrc32 = sums.crc32;
            ftp.Upload(QDir(args[4]).filePath(args[6]), args[5]);
        }
        return error;
    });
}
