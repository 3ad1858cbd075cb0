#pragma once

#include "tests/support/TestMain.h"

#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

namespace TestSupport {

// A real X server (Xvfb) on a free display, with a real window manager (openbox) on it, for
// the window checks that an offscreen platform cannot make: frames, positions, focus. Both
// are started by the constructor and stopped, by their process ids, by the destructor.
// Without them (or without the X tools the checks drive them with) isRunning() is false and
// errorString() names the Debian package to install.
//
//     TestSupport::XServer x;          // before QApplication
//     QVERIFY2(x.isRunning(), qPrintable(x.errorString()));
//     qputenv("DISPLAY", x.display().toLocal8Bit());
class XServer
{
public:
    // `screen` is the size of the server's one screen.
    explicit XServer(const QSize& screen = QSize(1280, 1024));
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool isRunning() const { return m_error.isEmpty(); }
    QString errorString() const { return m_error; }
    // ":<n>", for DISPLAY.
    QString display() const { return m_display; }

    // Puts the application about to be made on this server (DISPLAY, the xcb platform).
    // Without a server it goes on the offscreen platform, so that the test still runs and
    // fails saying what is missing.
    void useForQt() const;

    // Runs an X tool (xdotool, xwininfo, xprop) on this display; returns its standard
    // output, or an empty text with `error` set.
    QString tool(const QString& program, const QStringList& arguments,
                 QString* error = nullptr) const;
    // Where the window manager drew the top-left corner of the frame around the client
    // window `window` (root coordinates), as X reports it; (-1, -1) when it cannot be read.
    QPoint framePosition(quint64 window) const;
    // The whole frame around the client window `window` (root coordinates): the window with
    // the borders and title bar the window manager drew; an invalid rectangle when it cannot
    // be read.
    QRect frameGeometry(quint64 window) const;

private:
    QString m_display;
    QString m_error;
    QProcess m_xvfb;
    QProcess m_windowManager;
};

} // namespace TestSupport

// The main of a window test: private user folders, then the X server, started before the
// application so that Qt connects to it; `serverPointer` (an XServer*) reaches it meanwhile.
#define NEBULIFT_TEST_X_MAIN(TestObject, serverPointer)                                            \
    int main(int argc, char* argv[])                                                               \
    {                                                                                              \
        TestSupport::PrivateUserDirs userDirs;                                                     \
        TestSupport::XServer x;                                                                    \
        serverPointer = &x;                                                                        \
        x.useForQt();                                                                              \
        QApplication app(argc, argv);                                                              \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
