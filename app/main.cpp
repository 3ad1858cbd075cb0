#include "app/Main.h"
#include "app/About.h"
#include "app/ConnectionTest.h"
#include "app/DryRun.h"
#include "app/StopSignals.h"
#include "app/Utils.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

// A run from a script or cron has parameters and often no display at all: it then runs on
// Qt's offscreen platform instead of failing to open one. Returns true when it did so.
bool ChoosePlatform(bool hasParameters)
{
    const bool hasDisplay =
        qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    if (!hasParameters || hasDisplay || qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return false;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
}

QtMessageHandler g_qtMessages = nullptr;

// A run from cron logs what it did, line by line. Qt's notes about the session it found
// ("XDG_RUNTIME_DIR not set", what the offscreen platform cannot do) would fill that log and
// say nothing about the upload; only messages about a failure get through.
void UnattendedMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        g_qtMessages(type, context, text);
}

} // namespace

// A run stopped while it starts still ends with a status: the handlers go in before the
// libraries' own initialisation (Qt's, OpenSSL's) runs, which takes tens of milliseconds on a
// busy machine. An executable's pre-initialisation functions run first of all code.
extern "C" {
static void EndAtOnceFromTheStart(int, char**, char**)
{
    StopSignals::EndAtOnce();
}
__attribute__((section(".preinit_array"),
               used)) static void (*const g_endAtOnce)(int, char**, char**) = EndAtOnceFromTheStart;
}

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLineRequest request = ParseCommandLine(arguments);
    switch (request.action) {
    case CommandLineRequest::Help:
        std::fputs(UsageText().toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLineRequest::Version:
        std::printf("Nebulift %s\n", NEBULIFT_VERSION);
        return 0;
    case CommandLineRequest::UsageError:
        std::fprintf(stderr, "nebulift: %s\n%s", request.error.toLocal8Bit().constData(),
                     UsageText().toLocal8Bit().constData());
        return ExitUsage;
    case CommandLineRequest::TestConnection: {
        // No window: it runs where no display is, as unattended runs do.
        int coreArgc = 1;
        QCoreApplication core(coreArgc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Nebulift"));
        return RunConnectionTest(request.trust, [](const QString& text) {
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
            std::fflush(stderr);
        });
    }
    case CommandLineRequest::DryRun: {
        // What a run from cron would do, found where cron runs it: without a window.
        int coreArgc = 1;
        QCoreApplication core(coreArgc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Nebulift"));
        return RunDryRun(request.parameters, request.zip64, [](const QString& text) {
            std::printf("%s\n", text.toLocal8Bit().constData());
            std::fflush(stdout);
        });
    }
    case CommandLineRequest::Run:
        break;
    }

    const bool hasParameters = !request.parameters.isEmpty();
    if (hasParameters)
        g_qtMessages = qInstallMessageHandler(UnattendedMessages);
    const bool headless = ChoosePlatform(hasParameters);
    // The command line has been read: Qt sees none of it, so a parameter can never be taken
    // for one of Qt's own options ("-style", "-platform") or the other way round.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("Nebulift"));
    QApplication::setApplicationVersion(QStringLiteral(NEBULIFT_VERSION));
    QApplication::setWindowIcon(NebuliftIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("nebulift"));

    try {
        TMainForm form(request.parameters);
        form.SetHeadless(headless);
        form.SetZip64Switch(request.zip64);
        // A run from a script is stopped like the window's Stop: the archive is not left
        // half-written, nothing lands on the server under its name, and the log says where.
        std::unique_ptr<StopSignals> stopSignals;
        if (hasParameters)
            stopSignals = std::make_unique<StopSignals>([&form] { form.StopAndClose(); });
        form.show();
        const int status = app.exec();
        // A run from a script reports its outcome: 0 uploaded, 1 packing or upload failed,
        // 2 nothing to upload, 3 another run holds the folder.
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
