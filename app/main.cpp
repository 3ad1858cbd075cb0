#include "Main.h"
#include "About.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <exception>

namespace {

// A run from a script or cron has parameters and often no display at all: it then runs on
// Qt's offscreen platform instead of failing to open one. Returns true when it did so.
bool ChoosePlatform(int argc)
{
    const bool hasParameters = argc > 1;
    const bool hasDisplay =
        qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    if (!hasParameters || hasDisplay || qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return false;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    const bool headless = ChoosePlatform(argc);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Nebulift"));
    QApplication::setApplicationVersion(QStringLiteral("1.2.1"));
    QApplication::setWindowIcon(NebuliftIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("nebulift"));

    try {
        TMainForm form(QApplication::arguments().mid(1));
        form.SetHeadless(headless);
        form.show();
        const int status = app.exec();
        // A run from a script reports its outcome: 0 uploaded, 1 packing or upload failed,
        // 2 nothing to upload.
        return form.UnattendedRun() ? form.ExitCode() : status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        // Nobody could close a box in a run without a display.
        if (!headless)
            QMessageBox::critical(nullptr, QStringLiteral("Nebulift"),
                                  QString::fromLocal8Bit(error.what()));
        return 1;
    }
}
