#pragma once

#include "tests/support/XServer.h"

#include <QString>
#include <QStringList>

class QWidget;

// Pictures of the program's windows as a user sees them: with the frame, title bar and
// buttons the window manager draws around them, read back from the X server once the window
// is framed and painted. Each picture is a PNG file in one folder.
class WindowShot
{
public:
    WindowShot(const TestSupport::XServer& x, const QString& folder);

    // Waits until `window` is shown, framed and painted, then writes it with its frame as
    // `name`. False, with errorString() saying why, when it cannot.
    bool take(QWidget* window, const QString& name);
    QString errorString() const { return m_error; }
    // One "<name> <width>x<height>" line for each picture written so far, in order.
    QStringList taken() const { return m_taken; }

private:
    // The window manager's frame around the client window `window` (the top-level window
    // that holds it), or 0 when X cannot say.
    quint64 frameOf(quint64 window) const;
    bool fail(const QString& why);

    const TestSupport::XServer& m_x;
    QString m_folder;
    QString m_error;
    QStringList m_taken;
};
