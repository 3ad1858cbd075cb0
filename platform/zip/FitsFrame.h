#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// A FITS frame as the archive takes it: recognised by its content, tile-compressed the way the
// field's own tools do it (fpack, funpack), proved lossless before it is used, and read for the
// cards the night log lists. Everything here is CFITSIO; no other unit includes it. CFITSIO
// built reentrant (fits_is_reentrant()) lets any number of threads each work on a frame of
// their own.
namespace FitsFrame {

// Whether `head` (the file's first bytes) starts with the card `SIMPLE  =` holding T: the
// file is FITS whatever its name says.
bool looksLikeFits(const QByteArray& head);
constexpr int kCardBytes = 80;

// Whether this CFITSIO lets several threads each open and compress a frame of their own.
bool threadsMayShare();

// Tests plant a fault in the pixels read back from the compressed copy, to see that the check
// catches it: called with each piece before it is compared.
using ReadBackFault = std::function<void(char* data, qint64 bytes)>;

struct Packed
{
    bool compressed = false;
    QByteArray data; // the tile-compressed file, when `compressed`
    QString method;  // "Rice", "GZIP_2" or both, as the status line names it
    QString refusal; // why the frame goes in as it is, when not `compressed`
    qint64 originalBytes = 0;
};

// Compresses the FITS file at `path`: every image HDU tile-compressed (Rice for integer
// pixels; for floating-point pixels GZIP_2 on the values as they are, never quantized), every
// other HDU copied as it is, every header card kept, CHECKSUM and DATASUM written in each HDU.
// The result is then read back and compared bit for bit with the original (pixels of every
// image, data and header cards of every other HDU). A frame CFITSIO cannot read, one that is
// cut short, one larger than 1 GiB (the copy is made in memory), one whose copy does not match
// and one that does not get smaller come back with `compressed` false and the reason.
// `cancel` is looked at between HDUs and pieces.
Packed compress(const QString& path, const std::atomic_bool& cancel,
                const ReadBackFault& fault = {});

// The status line of a compressed frame: "M42_0001.fit: 52.4 MB to 16.9 MB (Rice, lossless,
// verified)".
QString describe(const QString& name, const Packed& packed);

// The cards the night log lists, in its column order (OBJECT, IMAGETYP, FILTER, EXPTIME,
// DATE-OBS, NAXIS1, NAXIS2, BITPIX): the values as written in the header of the first image
// (the primary header where that lacks one), empty where a card is missing or the file cannot
// be read.
QStringList nightLogCards(const QString& path);
const QStringList& nightLogCardNames();

} // namespace FitsFrame
