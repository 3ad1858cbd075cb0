#include "docs/WindowShot.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QWidget>

namespace {

// A picture read back before the window manager or the window itself has painted is one
// flat colour (or two, with the frame); a window that has drawn its controls has far more.
bool LooksPainted(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3) {
        for (int x = 0; x < image.width(); x += 3) {
            colours.insert(image.pixel(x, y));
            if (colours.size() >= 16)
                return true;
        }
    }
    return false;
}

quint64 WindowId(const QString& text, const QString& label)
{
    const QRegularExpressionMatch match =
        QRegularExpression(label + QStringLiteral(" window id: (0x[0-9a-fA-F]+)")).match(text);
    return match.hasMatch() ? match.captured(1).toULongLong(nullptr, 16) : 0;
}

} // namespace

WindowShot::WindowShot(const TestSupport::XServer& x, const QString& folder)
    : m_x(x), m_folder(folder)
{
}

bool WindowShot::fail(const QString& why)
{
    m_error = why;
    return false;
}

quint64 WindowShot::frameOf(quint64 window) const
{
    // A reparenting window manager puts the client into a frame of its own, perhaps
    // nested: the frame is the ancestor whose parent is the root window.
    quint64 current = window;
    for (int depth = 0; depth < 8; ++depth) {
        const QString tree =
            m_x.tool(QStringLiteral("xwininfo"),
                     {QStringLiteral("-tree"), QStringLiteral("-id"), QString::number(current)});
        const quint64 root = WindowId(tree, QStringLiteral("Root"));
        const quint64 parent = WindowId(tree, QStringLiteral("Parent"));
        if (root == 0 || parent == 0)
            return 0;
        if (parent == root)
            return current == window ? 0 : current; // not framed (yet)
        current = parent;
    }
    return 0;
}

bool WindowShot::take(QWidget* window, const QString& name)
{
    if (!QTest::qWaitForWindowExposed(window, 10000))
        return fail(QStringLiteral("%1: the window was not shown").arg(name));
    const quint64 id = window->winId();
    quint64 frame = 0;
    if (!QTest::qWaitFor([&] { return (frame = frameOf(id)) != 0; }, 10000))
        return fail(
            QStringLiteral("%1: the window manager put no frame around the window").arg(name));
    // The frame's decoration and the window's controls are drawn after the frame appears;
    // a picture is taken once both are there.
    QImage image;
    const bool painted = QTest::qWaitFor(
        [&] {
            QTest::qWait(150);
            image = QGuiApplication::primaryScreen()->grabWindow(frame).toImage();
            return !image.isNull() && LooksPainted(image);
        },
        10000);
    if (!painted)
        return fail(QStringLiteral("%1: the window stayed blank").arg(name));
    const QString path = m_folder + u'/' + name;
    if (!image.save(path, "PNG"))
        return fail(QStringLiteral("cannot write %1").arg(path));
    m_taken << QStringLiteral("%1 %2x%3").arg(name).arg(image.width()).arg(image.height());
    return true;
}
