#include "platform/window/FormPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace FormPlacement {

namespace {

// What the user needs of a title bar to drag a window back: its height, and this much of its
// width (or all of a narrower one).
constexpr int TitleBarHeight = 20;
constexpr int MinimumGrip = 48;

int Clamped(int start, int length, int areaStart, int areaLength)
{
    if (length >= areaLength)
        return areaStart;
    return qBound(areaStart, start, areaStart + areaLength - length);
}

} // namespace

QPoint CentredCorner(const QSize& frameSize, const QRect& ownerFrame, const QRect& area)
{
    const QPoint centre =
        ownerFrame.topLeft() + QPoint(ownerFrame.width() / 2, ownerFrame.height() / 2);
    const QPoint corner = centre - QPoint(frameSize.width() / 2, frameSize.height() / 2);
    if (!area.isValid())
        return corner;
    return {Clamped(corner.x(), frameSize.width(), area.x(), area.width()),
            Clamped(corner.y(), frameSize.height(), area.y(), area.height())};
}

bool Reachable(const QRect& frame, const QList<QRect>& screens)
{
    const QRect titleBar(frame.topLeft(), QSize(frame.width(), TitleBarHeight));
    for (const QRect& screen : screens) {
        const QRect part = titleBar.intersected(screen);
        if (part.height() == TitleBarHeight && part.width() >= qMin(MinimumGrip, frame.width()))
            return true;
    }
    return false;
}

QList<QRect> ScreenAreas()
{
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas.append(screen->geometry());
    return areas;
}

QSize FrameSize(const QWidget* form, const QWidget* like)
{
    const QSize own = form->frameGeometry().size() - form->geometry().size();
    if (!own.isEmpty() || like == nullptr)
        return form->size() + own;
    return form->size() + (like->frameGeometry().size() - like->geometry().size());
}

void PlaceFrame(QWidget* form, const QPoint& corner)
{
    // A form placed from its show handler already has its native window but no frame yet,
    // and would take `corner` as the corner of its inner area: every open would then move
    // it up by the height of the title bar. The window manager is asked to place the
    // frame there instead. The native window takes the form's size first, or showing it
    // would set its geometry once more and drop that request.
    form->move(corner);
    QWindow* window = form->isWindow() ? form->windowHandle() : nullptr;
    if (window != nullptr) {
        window->resize(form->size());
        window->setFramePosition(corner);
    }
}

void CentreOverOwner(QWidget* form)
{
    const QWidget* owner = form->parentWidget() ? form->parentWidget()->window() : nullptr;
    if (owner == nullptr)
        return;
    const QScreen* screen = owner->screen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    PlaceFrame(form, CentredCorner(FrameSize(form, owner), owner->frameGeometry(), area));
}

} // namespace FormPlacement
