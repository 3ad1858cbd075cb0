// Uploads one archive with the program's upload module, as the job does, while a 10 ms timer
// ticks on the same event loop; prints "seconds <s> gap_ms <longest time between two ticks>".
//
//   ftpbench <host:port> <user> <password> <local folder> <remote folder> <archive name>

#include "DMFtpData.h"
#include "GapMeter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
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

    GapMeter gaps;

    QString error;
    double seconds = 0;
    QTimer::singleShot(0, [&] {
        gaps.start();
        {
            TDMFtp ftp(&window, error, &bar, &status, &window);
            ftp.Upload(args[4], args[5], args[6], args[1], args[2], args[3]);
        }
        seconds = gaps.stop();
        app.quit();
    });
    app.exec();
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("seconds %.3f gap_ms %.1f\n", seconds, gaps.longestMs());
    return 0;
}
