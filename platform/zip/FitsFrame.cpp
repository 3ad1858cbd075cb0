#include "platform/zip/FitsFrame.h"

#include "platform/fileattr/FileAttributes.h"

#include <QLocale>

#include <fitsio.h>
// The two steps of fits_img_compress that set up a compressed HDU and copy its header.
extern "C" {
#include <fitsio2.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FitsFrame {
namespace {

constexpr char kSimple[] = "SIMPLE  =";
// Pixels compared at a time: whole rows, so that each piece decompresses only its own tiles.
constexpr qint64 kComparePiece = qint64(4) << 20;
constexpr int kMaxAxes = 9;
// The compressed copy is made in memory, one frame per worker: a larger frame (a mosaic, a
// stack) goes in as it is rather than take the machine's memory.
constexpr qint64 kMaxFrameBytes = qint64(1) << 30;

// Why a frame goes in as it is; thrown inside this unit only.
struct Refusal
{
    QString reason;
};

QString cfitsioText(int status)
{
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    fits_clear_errmsg(); // the messages stay on this thread's stack otherwise
    return QString::fromLatin1(text).trimmed();
}

void check(int status)
{
    if (status != 0)
        throw Refusal{QStringLiteral("CFITSIO cannot read it (%1)").arg(cfitsioText(status))};
}

struct FitsCloser
{
    void operator()(fitsfile* file) const
    {
        int status = 0;
        fits_close_file(file, &status);
    }
};
using FitsHandle = std::unique_ptr<fitsfile, FitsCloser>;

// The file of a compressed copy in memory. CFITSIO keeps pointers to both fields while it
// writes, so this stays where it is until the handle is closed.
struct MemoryFile
{
    void* buffer = nullptr;
    size_t size = 0;
    ~MemoryFile() { std::free(buffer); }
};

struct ImageShape
{
    int bitpix = 0;
    int axes = 0;
    LONGLONG size[kMaxAxes] = {};
    qint64 pixels() const
    {
        qint64 n = axes > 0 ? 1 : 0;
        for (int i = 0; i < axes; ++i)
            n *= size[i];
        return n;
    }
    bool operator==(const ImageShape& other) const
    {
        return bitpix == other.bitpix && axes == other.axes &&
               std::equal(size, size + axes, other.size);
    }
};

ImageShape shapeOf(fitsfile* file)
{
    ImageShape shape;
    int status = 0;
    fits_get_img_paramll(file, kMaxAxes, &shape.bitpix, &shape.axes, shape.size, &status);
    check(status);
    shape.axes = std::min(shape.axes, kMaxAxes);
    return shape;
}

int pixelType(int bitpix)
{
    switch (bitpix) {
    case BYTE_IMG:
        return TBYTE;
    case SHORT_IMG:
        return TSHORT;
    case LONG_IMG:
        return TINT;
    case LONGLONG_IMG:
        return TLONGLONG;
    case FLOAT_IMG:
        return TFLOAT;
    default:
        return TDOUBLE;
    }
}

qint64 keyValue(fitsfile* file, const char* name, qint64 missing)
{
    int status = 0;
    LONGLONG value = 0;
    fits_read_key(file, TLONGLONG, name, &value, nullptr, &status);
    if (status == KEY_NO_EXIST)
        return missing;
    check(status);
    return qint64(value);
}

// The bytes of the current HDU's data unit without its fill, from its structural cards.
qint64 dataUnitBytes(fitsfile* file)
{
    const qint64 bitpix = keyValue(file, "BITPIX", 8);
    const qint64 axes = keyValue(file, "NAXIS", 0);
    if (axes == 0)
        return 0;
    qint64 elements = 1;
    for (int i = 1; i <= axes; ++i) {
        const qint64 n = keyValue(file, QByteArray("NAXIS" + QByteArray::number(i)).constData(), 0);
        if (n < 0 || (n > 0 && elements > (qint64(1) << 50) / n))
            throw Refusal{QStringLiteral("its header gives an impossible size")};
        elements *= n;
    }
    const qint64 pcount = keyValue(file, "PCOUNT", 0);
    const qint64 gcount = keyValue(file, "GCOUNT", 1);
    return std::abs(bitpix) / 8 * gcount * (pcount + elements);
}

struct HduPlace
{
    LONGLONG header = 0;
    LONGLONG data = 0;
    LONGLONG end = 0; // with its fill
};

HduPlace placeOf(fitsfile* file)
{
    HduPlace place;
    int status = 0;
    fits_get_hduaddrll(file, &place.header, &place.data, &place.end, &status);
    check(status);
    return place;
}

// Moves to HDU `number` (from 1); false past the last one.
bool moveTo(fitsfile* file, int number, int* type = nullptr)
{
    int status = 0;
    int hduType = 0;
    fits_movabs_hdu(file, number, &hduType, &status);
    if (status == END_OF_FILE && number > 1)
        return false;
    check(status);
    if (type != nullptr)
        *type = hduType;
    return true;
}

bool isCompressedImage(fitsfile* file)
{
    int status = 0;
    return fits_is_compressed_image(file, &status) != 0;
}

// The HDUs of an original, checked for a cut: every data unit must be in the file.
int countWholeHdus(fitsfile* file, qint64 fileBytes)
{
    int hdus = 0;
    while (moveTo(file, hdus + 1)) {
        ++hdus;
        const qint64 needed = qint64(placeOf(file).data) + dataUnitBytes(file);
        if (needed > fileBytes)
            throw Refusal{QStringLiteral("it is cut short (%1 of %2 bytes)")
                              .arg(QLocale(QLocale::English).toString(fileBytes),
                                   QLocale(QLocale::English).toString(needed))};
    }
    return hdus;
}

bool compressible(fitsfile* file, int type)
{
    if (type != IMAGE_HDU || isCompressedImage(file))
        return false;
    const ImageShape shape = shapeOf(file);
    return shape.pixels() > 0;
}

void copyRawPixels(fitsfile* in, fitsfile* out, const std::atomic_bool& cancel)
{
    const ImageShape shape = shapeOf(in);
    int status = 0;
    fits_set_bscale(in, 1.0, 0.0, &status);
    fits_set_bscale(out, 1.0, 0.0, &status);
    check(status);
    const int type = pixelType(shape.bitpix);
    const qint64 width = std::abs(shape.bitpix) / 8;
    const qint64 piece = std::max<qint64>(1, kComparePiece / width / shape.size[0]) * shape.size[0];
    const qint64 total = shape.pixels();
    std::vector<char> pixels(size_t(piece * width));
    for (qint64 first = 0; first < total; first += piece) {
        if (cancel)
            throw Refusal{QStringLiteral("stopped")};
        const qint64 n = std::min(total - first, piece);
        int anyNull = 0;
        fits_read_img(in, type, first + 1, n, nullptr, pixels.data(), &anyNull, &status);
        fits_write_img(out, type, first + 1, n, pixels.data(), &status);
        check(status);
    }
}

// Rice for integer pixels; floating point (and 64-bit integers, which Rice does not take)
// gets GZIP_2 on the values as they are: CFITSIO's default quantizes floating point, which
// throws bits away, so quantizing is turned off by hand.
QString compressImage(fitsfile* in, fitsfile* out, const std::atomic_bool& cancel)
{
    const int bitpix = shapeOf(in).bitpix;
    const bool rice = bitpix > 0 && bitpix != LONGLONG_IMG;
    int status = 0;
    fits_set_compression_type(out, rice ? RICE_1 : GZIP_2, &status);
    fits_set_lossy_int(out, 0, &status);
    if (rice) {
        fits_img_compress(in, out, &status);
        check(status);
        return QStringLiteral("Rice");
    }
    fits_set_quantize_level(out, 0.0f, &status);
    // fits_img_compress would turn every NaN into CFITSIO's own NaN: the compressed HDU is set
    // up and its header copied the way it does it, and the values are then written raw, without
    // a null check, so that they keep every bit.
    const ImageShape shape = shapeOf(in);
    long axes[kMaxAxes] = {};
    std::copy(shape.size, shape.size + shape.axes, axes);
    imcomp_init_table(out, shape.bitpix, shape.axes, axes, 1, &status);
    imcomp_copy_img2comp(in, out, &status);
    fits_set_hdustruc(out, &status);
    check(status);
    copyRawPixels(in, out, cancel);
    return QStringLiteral("GZIP_2");
}

class Original
{
public:
    explicit Original(const QString& path)
        : m_fd(::open(EncodeFileName(path).constData(), O_RDONLY | O_CLOEXEC))
    {
    }
    ~Original()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Original(const Original&) = delete;
    Original& operator=(const Original&) = delete;
    QByteArray read(qint64 at, qint64 bytes) const
    {
        QByteArray data(bytes, Qt::Uninitialized);
        qint64 done = 0;
        while (m_fd >= 0 && done < bytes) {
            const ssize_t n = ::pread(m_fd, data.data() + done, size_t(bytes - done), at + done);
            if (n <= 0)
                throw Refusal{QStringLiteral("it cannot be read again to check the copy")};
            done += n;
        }
        if (m_fd < 0)
            throw Refusal{QStringLiteral("it cannot be read again to check the copy")};
        return data;
    }

private:
    int m_fd;
};

QStringList cardsOf(fitsfile* file)
{
    int status = 0;
    int count = 0;
    fits_get_hdrspace(file, &count, nullptr, &status);
    check(status);
    QStringList cards;
    for (int i = 1; i <= count; ++i) {
        char card[FLEN_CARD] = {};
        fits_read_record(file, i, card, &status);
        check(status);
        const QString text = QString::fromLatin1(card);
        if (!text.startsWith(QLatin1String("CHECKSUM=")) &&
            !text.startsWith(QLatin1String("DATASUM =")))
            cards << text;
    }
    return cards;
}

const QString kMismatch = QStringLiteral("the compressed copy did not match it bit for bit");

void comparePixels(fitsfile* in, fitsfile* copy, const ReadBackFault& fault,
                   const std::atomic_bool& cancel)
{
    const ImageShape shape = shapeOf(in);
    if (!(shapeOf(copy) == shape))
        throw Refusal{kMismatch};
    int status = 0;
    // Raw values on both sides: scaling would hide a difference in the stored integers.
    fits_set_bscale(in, 1.0, 0.0, &status);
    fits_set_bscale(copy, 1.0, 0.0, &status);
    check(status);
    const int type = pixelType(shape.bitpix);
    const qint64 width = std::abs(shape.bitpix) / 8;
    const qint64 rows = std::max<qint64>(1, kComparePiece / width / shape.size[0]);
    const qint64 total = shape.pixels();
    std::vector<char> original(size_t(rows * shape.size[0] * width));
    std::vector<char> readBack(original.size());
    for (qint64 first = 0; first < total; first += rows * shape.size[0]) {
        if (cancel)
            throw Refusal{QStringLiteral("stopped")};
        const qint64 n = std::min(total - first, qint64(rows * shape.size[0]));
        int anyNull = 0;
        fits_read_img(in, type, first + 1, n, nullptr, original.data(), &anyNull, &status);
        check(status);
        fits_read_img(copy, type, first + 1, n, nullptr, readBack.data(), &anyNull, &status);
        check(status);
        if (fault)
            fault(readBack.data(), n * width);
        if (std::memcmp(original.data(), readBack.data(), size_t(n * width)) != 0)
            throw Refusal{kMismatch};
    }
}

void compareCopiedHdu(fitsfile* in, fitsfile* copy, const Original& original,
                      const QByteArray& copyBytes)
{
    if (cardsOf(in) != cardsOf(copy))
        throw Refusal{kMismatch};
    const qint64 bytes = dataUnitBytes(in);
    const HduPlace from = placeOf(in);
    const HduPlace to = placeOf(copy);
    if (to.data + bytes > copyBytes.size() ||
        QByteArrayView(original.read(from.data, bytes)) !=
            QByteArrayView(copyBytes.constData() + to.data, bytes))
        throw Refusal{kMismatch};
}

// Reads the copy back from memory and compares it with the original, HDU by HDU.
void verify(fitsfile* in, int hdus, const QByteArray& copyBytes, const QString& path,
            const ReadBackFault& fault, const std::atomic_bool& cancel)
{
    void* buffer = const_cast<char*>(copyBytes.constData());
    size_t size = size_t(copyBytes.size());
    fitsfile* raw = nullptr;
    int status = 0;
    fits_open_memfile(&raw, "copy.fz", READONLY, &buffer, &size, 0, nullptr, &status);
    check(status);
    FitsHandle copy(raw);
    const Original original(path);
    int type = 0;
    moveTo(in, 1, &type);
    // A primary image moves into the first extension behind an empty primary header.
    const int shift = compressible(in, type) ? 1 : 0;
    for (int i = 1; i <= hdus; ++i) {
        moveTo(in, i, &type);
        if (!moveTo(copy.get(), i + shift))
            throw Refusal{kMismatch};
        if (compressible(in, type))
            comparePixels(in, copy.get(), fault, cancel);
        else
            compareCopiedHdu(in, copy.get(), original, copyBytes);
    }
    if (moveTo(copy.get(), hdus + shift + 1))
        throw Refusal{kMismatch};
}

QString methodText(QStringList methods)
{
    methods.removeDuplicates();
    return methods.join(QStringLiteral(", "));
}

qint64 endOfLastHdu(MemoryFile& memory, int hdus)
{
    fitsfile* raw = nullptr;
    int status = 0;
    fits_open_memfile(&raw, "copy.fz", READONLY, &memory.buffer, &memory.size, 0, nullptr, &status);
    check(status);
    FitsHandle file(raw);
    moveTo(file.get(), hdus);
    return qint64(placeOf(file.get()).end);
}

// Writes the compressed copy of the open original into memory and returns its bytes.
QByteArray writeCopy(fitsfile* in, int hdus, qint64 fileBytes, QStringList& methods,
                     const std::atomic_bool& cancel)
{
    MemoryFile memory;
    memory.size = 2880 * 16;
    memory.buffer = std::calloc(1, memory.size);
    if (memory.buffer == nullptr)
        throw std::bad_alloc();
    const size_t growth = size_t(std::max<qint64>(qint64(1) << 20, fileBytes / 8));
    fitsfile* raw = nullptr;
    int status = 0;
    fits_create_memfile(&raw, &memory.buffer, &memory.size, growth, std::realloc, &status);
    check(status);
    FitsHandle out(raw);
    for (int i = 1; i <= hdus; ++i) {
        if (cancel)
            throw Refusal{QStringLiteral("stopped")};
        int type = 0;
        moveTo(in, i, &type);
        if (compressible(in, type)) {
            methods << compressImage(in, out.get(), cancel);
        } else {
            fits_copy_hdu(in, out.get(), 0, &status);
            check(status);
        }
    }
    int outHdus = 0;
    fits_get_num_hdus(out.get(), &outHdus, &status);
    for (int i = 1; i <= outHdus && status == 0; ++i) {
        moveTo(out.get(), i);
        fits_write_chksum(out.get(), &status);
    }
    check(status);
    fits_close_file(out.release(), &status);
    check(status);
    // Only the closed file has its final headers (a compressed image's heap size is settled
    // when its HDU is closed), and the buffer is larger than the file: where the file ends is
    // read from the closed file's last HDU.
    const qint64 bytes = endOfLastHdu(memory, outHdus);
    return QByteArray(static_cast<const char*>(memory.buffer), bytes);
}

QString sizeText(qint64 bytes)
{
    return QLocale(QLocale::English).toString(double(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
}

FitsHandle openOriginal(const QString& path)
{
    fitsfile* raw = nullptr;
    int status = 0;
    // The disk driver takes the name as it is: no filters, sections or URLs read into it.
    fits_open_diskfile(&raw, EncodeFileName(path).constData(), READONLY, &status);
    check(status);
    return FitsHandle(raw);
}

qint64 fileBytesOf(const QString& path)
{
    struct stat st
    {
    };
    if (::stat(EncodeFileName(path).constData(), &st) != 0)
        throw Refusal{QStringLiteral("it cannot be read")};
    return qint64(st.st_size);
}

} // namespace

bool looksLikeFits(const QByteArray& head)
{
    if (!head.startsWith(kSimple) || head.size() < kCardBytes)
        return false;
    // The value is T in column 30 in fixed format; free format allows it anywhere before the
    // comment.
    const QByteArray value =
        head.mid(int(sizeof kSimple) - 1, kCardBytes - int(sizeof kSimple) + 1);
    const QByteArray field = value.left(value.indexOf('/') < 0 ? value.size() : value.indexOf('/'));
    return field.trimmed() == "T";
}

bool threadsMayShare()
{
    return fits_is_reentrant() != 0;
}

Packed compress(const QString& path, const std::atomic_bool& cancel, const ReadBackFault& fault)
{
    Packed packed;
    try {
        packed.originalBytes = fileBytesOf(path);
        if (packed.originalBytes > kMaxFrameBytes)
            throw Refusal{
                QStringLiteral("it is larger than 1 GiB, too large to compress in memory")};
        FitsHandle in = openOriginal(path);
        const int hdus = countWholeHdus(in.get(), packed.originalBytes);
        QStringList methods;
        QByteArray copy = writeCopy(in.get(), hdus, packed.originalBytes, methods, cancel);
        if (methods.isEmpty() || copy.size() >= packed.originalBytes)
            throw Refusal{QStringLiteral("compression does not make it smaller")};
        verify(in.get(), hdus, copy, path, fault, cancel);
        packed.compressed = true;
        packed.data = std::move(copy);
        packed.method = methodText(methods);
    } catch (const Refusal& refusal) {
        packed.refusal = refusal.reason;
    }
    return packed;
}

QString describe(const QString& name, const Packed& packed)
{
    return QStringLiteral("%1: %2 to %3 (%4, lossless, verified)")
        .arg(name, sizeText(packed.originalBytes), sizeText(packed.data.size()), packed.method);
}

const QStringList& nightLogCardNames()
{
    static const QStringList names{"OBJECT",   "IMAGETYP", "FILTER", "EXPTIME",
                                   "DATE-OBS", "NAXIS1",   "NAXIS2", "BITPIX"};
    return names;
}

QStringList nightLogCards(const QString& path)
{
    QStringList cards(nightLogCardNames().size());
    try {
        FitsHandle file = openOriginal(path);
        int type = 0;
        int image = 1;
        for (int i = 1; moveTo(file.get(), i, &type); ++i) {
            if (type == IMAGE_HDU && shapeOf(file.get()).pixels() > 0) {
                image = i;
                break;
            }
        }
        moveTo(file.get(), image);
        const ImageShape shape = shapeOf(file.get());
        for (int c = 0; c < 5; ++c) {
            for (const int hdu : {image, 1}) {
                moveTo(file.get(), hdu);
                char value[FLEN_VALUE] = {};
                int status = 0;
                fits_read_key(file.get(), TSTRING, nightLogCardNames()[c].toLatin1().constData(),
                              value, nullptr, &status);
                if (status == 0) {
                    cards[c] = QString::fromLatin1(value).trimmed();
                    break;
                }
                fits_clear_errmsg();
            }
        }
        if (shape.axes >= 1)
            cards[5] = QString::number(shape.size[0]);
        if (shape.axes >= 2)
            cards[6] = QString::number(shape.size[1]);
        cards[7] = QString::number(shape.bitpix);
    } catch (const Refusal&) {
        // What could be read stays; the rest of the row is empty.
    }
    return cards;
}

} // namespace FitsFrame
