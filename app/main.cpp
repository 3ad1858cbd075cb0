#include "app/Main.h"
#include "app/About.h"
#include "app/ConnectionTest.h"
#include "app/DryRun.h"
#include "app/SettingsCommands.h"
#include "app/StopSignals.h"
#include "app/TerminalSetup.h"
#include "app/Utils.h"

#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPair>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

namespace {

// The one line a start that needs the window prints where it cannot have one; `why` says
// what is missing.
void SayWhatWorksWithoutDisplay(const QString& why)
{
    std::fprintf(stderr,
                 "nebulift: %s; without a display use nebulift --configure, --set, "
                 "--show-settings, --test-connection, --dry-run FOLDER, or FOLDER [HOURS "
                 "[PREFIX]] for a run (see --help)\n",
                 why.toLocal8Bit().constData());
    std::fflush(stderr);
}

bool DisplayNamed()
{
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
           qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
}

// A run from a script or cron has parameters and often no display at all: it then runs on
// Qt's offscreen platform instead of failing to open one. Returns true when it did so.
bool ChoosePlatform(bool hasParameters)
{
    if (!hasParameters || DisplayNamed())
        return false;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
}

// Qt's own handler, which the program's handlers pass on to.
QtMessageHandler g_qtMessages = nullptr;

// A run from cron logs what it did, line by line. Qt's notes about the session it found
// ("XDG_RUNTIME_DIR not set", what the offscreen platform cannot do) would fill that log and
// say nothing about the upload; only messages about a failure get through.
void UnattendedMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        g_qtMessages(type, context, text);
}

// While the window's platform starts, Qt's notes are held back: a display that is named but
// cannot be reached (DISPLAY left over in an ssh session) would otherwise end in Qt's abort,
// with a core dump and a screenful about plugins, instead of the one line that says what works.
QList<QPair<QtMsgType, QString>> g_heldMessages;

void StartupMessages(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtFatalMsg) {
        g_heldMessages.append({type, text});
        return;
    }
    const QString display = qEnvironmentVariable(
        qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ? "WAYLAND_DISPLAY" : "DISPLAY");
    SayWhatWorksWithoutDisplay(
        QStringLiteral("the window cannot open on the display \"%1\"").arg(display));
    std::_Exit(ExitUsage);
}

// Hands the notes held back during the start to `handler`, now that the start worked.
void ReleaseStartupMessages(QtMessageHandler handler)
{
    for (const auto& [type, text] : std::as_const(g_heldMessages))
        handler(type, QMessageLogContext(), text);
    g_heldMessages.clear();
}

void Print(FILE* stream, const QString& text)
{
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stream);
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
    case CommandLineRequest::SetSettings: {
        int coreArgc = 1;
        QCoreApplication core(coreArgc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Nebulift"));
        return RunSetSettings(
            request.parameters, request.passwordStdin, request.passphraseStdin,
            [](const QString& text) { Print(stdout, text); },
            [](const QString& text) { Print(stderr, QStringLiteral("nebulift: ") + text); });
    }
    case CommandLineRequest::ShowSettings: {
        int coreArgc = 1;
        QCoreApplication core(coreArgc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Nebulift"));
        return RunShowSettings(
            [](const QString& text) { Print(stdout, text); },
            [](const QString& text) { Print(stderr, QStringLiteral("nebulift: ") + text); });
    }
    case CommandLineRequest::Configure: {
        // The window's settings in a terminal: the way to set up a machine without a display.
        int coreArgc = 1;
        QCoreApplication core(coreArgc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Nebulift"));
        return RunTerminalSetup([](const QString& text) { Print(stdout, text); });
    }
    case CommandLineRequest::Run:
        break;
    }

    const bool hasParameters = !request.parameters.isEmpty();
    // The window needs a display; without one, say what works instead of letting Qt abort.
    if (!hasParameters && !DisplayNamed()) {
        SayWhatWorksWithoutDisplay(QStringLiteral("no display for the window"));
        return ExitUsage;
    }
    const bool headless = ChoosePlatform(hasParameters);
    g_qtMessages = qInstallMessageHandler(StartupMessages);
    // The command line has been read: Qt sees none of it, so a parameter can never be taken
    // for one of Qt's own options ("-style", "-platform") or the other way round.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    const QtMessageHandler running = hasParameters ? UnattendedMessages : g_qtMessages;
    qInstallMessageHandler(running);
    ReleaseStartupMessages(running);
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
