#pragma once

#include <QDateTime>
#include <QString>

// Whether a frame of the source folder can be packed now. A capture program writes a frame
// over seconds; packed in the middle it would go out cut, and with the hours filter a later
// run might never take the whole frame.
struct FrameLook
{
    enum State
    {
        Whole,    // a regular file, not changed lately, as long as its header says
        Recent,   // changed within the settle time: it may still be written
        Cut,      // a FITS file shorter than its header's axes say
        Link,     // a symbolic link: not followed, so never packed
        NotAFile, // gone, or not a regular file
    };
    State state = NotAFile;
    qint64 size = 0;
    qint64 promised = -1; // for a FITS file, the bytes its headers promise
    QDateTime modified;

    // A look that says only its state, for a frame that text or waiting decided.
    static FrameLook Of(State state)
    {
        FrameLook look;
        look.state = state;
        return look;
    }
};

// Looks at `path` without following a link. `now` less `settleSeconds` is the moment before
// which the frame must have been changed last to count as settled.
FrameLook LookAtFrame(const QString& path, const QDateTime& now, int settleSeconds);

// For a file that begins like FITS ("SIMPLE  =" with T), the bytes its header and data units
// take by their headers, up to the end of the last unit's data (its padding may be missing);
// -1 when the file is not FITS. A header cut short counts as promising more than is there.
qint64 FitsPromisedSize(int fd, qint64 fileSize);

// The line a run says about a frame it leaves out: `look` is Recent, Cut or Link.
QString LeftOutText(const QString& name, const FrameLook& look);
