/*
 * Starts Xvfb and openbox for window tests and runs X tools against them. The constructor checks
 * that each needed program is on PATH, starts Xvfb with -displayfd to learn its display, then
 * starts openbox on it. It waits until the root window carries _NET_SUPPORTING_WM_CHECK, and both
 * waits share one 30 s deadline. tool() runs any program with DISPLAY set, and frameGeometry()
 * combines xwininfo and xprop output. An empty m_error means both servers are up.
 */
#include "tests/support/XServer.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

namespace TestSupport {

namespace {

// Each program the window checks need, with the Debian package that brings it.
struct Needed
{
    const char* program;
    const char* package;
};
// Only the first missing program is reported, in this list's order.
constexpr Needed NeededPrograms[] = {
    {"Xvfb", "xvfb"},          {"openbox", "openbox"}, {"xdotool", "xdotool"},
    {"xwininfo", "x11-utils"}, {"xprop", "x11-utils"},
};

// Does nothing when the process is not running. Otherwise it gives up to 5 s after SIGTERM, then
// kills and waits 5 s more.
void Stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate(); // SIGTERM to this process id only
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

// The platform variables are read when QApplication is made, so this has to come before it.
void XServer::useForQt() const
{
    if (isRunning()) {
        qputenv("DISPLAY", m_display.toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

XServer::XServer(const QSize& screen)
{
    for (const Needed& needed : NeededPrograms) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(needed.program)).isEmpty()) {
            m_error = QStringLiteral("%1 not found: the window checks need the Debian package %2 "
                                     "(scripts/setup.sh installs it)")
                          .arg(QLatin1String(needed.program), QLatin1String(needed.package));
            return;
        }
    }

    // -displayfd 1: the server picks a free display itself and writes its number to stdout
    // once it accepts connections, so two test runs never collide on a display.
    m_xvfb.setProgram(QStringLiteral("Xvfb"));
    // Depth 24. With -nolisten tcp only local clients can connect.
    m_xvfb.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                         QStringLiteral("-screen"), QStringLiteral("0"),
                         QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                         QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    m_xvfb.setProcessChannelMode(QProcess::SeparateChannels);
    m_xvfb.start();
    m_xvfb.waitForStarted(30000);
    const QDeadlineTimer deadline(30000);
    // Waits for a whole line on stdout, 200 ms at a time. It stops when Xvfb exits or the deadline
    // passes.
    while (!m_xvfb.canReadLine() && m_xvfb.state() == QProcess::Running && !deadline.hasExpired())
        m_xvfb.waitForReadyRead(200);
    // An empty line means Xvfb died or never wrote a number. A line "99" gives the display ":99".
    const QString number = QString::fromLatin1(m_xvfb.readLine()).trimmed();
    if (number.isEmpty()) {
        m_error = QStringLiteral("Xvfb did not start: %1")
                      .arg(QString::fromLocal8Bit(m_xvfb.readAllStandardError()).trimmed());
        Stop(m_xvfb);
        return;
    }
    m_display = u':' + number;

    // openbox gets the display through its own environment; the test process's DISPLAY is set only
    // by useForQt().
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    m_windowManager.setProcessEnvironment(environment);
    m_windowManager.setProgram(QStringLiteral("openbox"));
    m_windowManager.setArguments({QStringLiteral("--sm-disable")});
    // Merged channels let readAll() below carry both its stdout and stderr.
    m_windowManager.setProcessChannelMode(QProcess::MergedChannels);
    m_windowManager.start();
    m_windowManager.waitForStarted(30000);
    // The window manager is up once it has announced itself on the root window.
    while (!deadline.hasExpired() && m_windowManager.state() == QProcess::Running) {
        if (tool(QStringLiteral("xprop"),
                 {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                .contains(QStringLiteral("window id")))
            return;
        QThread::msleep(100);
    }
    m_error = QStringLiteral("openbox did not start on %1: %2")
                  .arg(m_display, QString::fromLocal8Bit(m_windowManager.readAll()).trimmed());
    // Both processes are stopped and m_error is set, so isRunning() is false.
    Stop(m_windowManager);
    Stop(m_xvfb);
}

XServer::~XServer()
{
    // The reverse of the start order.
    Stop(m_windowManager);
    Stop(m_xvfb);
}

// Each call is a fresh process with the system environment plus DISPLAY, bounded by 30 s. A
// timeout, crash or nonzero exit gives empty text, and `error`, if given, gets the command line
// and stderr. The kill covers the timeout case.
QString XServer::tool(const QString& program, const QStringList& arguments, QString* error) const
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        if (error != nullptr)
            *error = program + u' ' + arguments.join(u' ') + QStringLiteral(" failed: ") +
                     QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QRect XServer::frameGeometry(quint64 window) const
{
    const QString id = QString::number(window);
    const QString info = tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    const QString extents = tool(QStringLiteral("xprop"),
                                 {QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS")});
    const auto number = [](const QString& text, const QString& pattern) {
        const QRegularExpressionMatch match = QRegularExpression(pattern).match(text);
        // -1 marks a value that is not in the output.
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    const int x = number(info, QStringLiteral("Absolute upper-left X:\\s+(-?\\d+)"));
    const int y = number(info, QStringLiteral("Absolute upper-left Y:\\s+(-?\\d+)"));
    const int width = number(info, QStringLiteral("Width:\\s+(\\d+)"));
    const int height = number(info, QStringLiteral("Height:\\s+(\\d+)"));
    // left, right, top, bottom
    const QRegularExpressionMatch frame =
        QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)")).match(extents);
    // A window partly off the left or top edge has a negative absolute position and so also gives
    // the empty rectangle.
    if (x < 0 || y < 0 || width < 0 || height < 0 || !frame.hasMatch())
        return {};
    const auto extent = [&frame](int i) { return frame.captured(i).toInt(); };
    // Example: client at 100,130, 640x480, extents "1, 1, 29, 1" (left, right, top, bottom) give
    // QRect(99, 101, 642, 510).
    return QRect(x - extent(1), y - extent(3), width + extent(1) + extent(2),
                 height + extent(3) + extent(4));
}

QPoint XServer::framePosition(quint64 window) const
{
    const QRect frame = frameGeometry(window);
    // The empty QRect{} is invalid, so any read failure gives (-1, -1).
    return frame.isValid() ? frame.topLeft() : QPoint(-1, -1);
}

} // namespace TestSupport
