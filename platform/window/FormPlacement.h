#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// Where a window's frame goes when it opens: over the window that opened it, or where the
// user left it. Positions are the corner of the frame the window manager draws, as pos()
// reports them and the stored Top and Left hold.
namespace FormPlacement {

// The frame corner that puts a frame of `frameSize` centred over `ownerFrame`, moved as
// little as needed to lie inside `area` (the owner's screen); a frame larger than the area
// keeps its title bar at the area's top left.
QPoint CentredCorner(const QSize& frameSize, const QRect& ownerFrame, const QRect& area);

// True when the title bar of a frame at `frame` can be reached on one of `screens`: its
// full height and a grip of its width lie on the same screen. A position from a monitor
// that is gone, or typed into the store, fails this.
bool Reachable(const QRect& frame, const QList<QRect>& screens);

// The geometry of every screen the application knows.
QList<QRect> ScreenAreas();

// The frame `form` will have: its size plus the window manager's decoration, taken from the
// form once framed, else from `like` (a framed window of the same application).
QSize FrameSize(const QWidget* form, const QWidget* like);

// Puts the corner of `form`'s frame at `corner`, also before the window manager has framed
// it (from a show handler).
void PlaceFrame(QWidget* form, const QPoint& corner);

// Centres `form` over the window of its parent, on that window's screen. Does nothing for a
// form without a parent.
void CentreOverOwner(QWidget* form);

} // namespace FormPlacement
