#include "ZipWriter.h"

#include "FileAttributes.h"
#include "ParallelDeflate.h"
#include "UserError.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

constexpr quint32 kLocalHeaderSig = 0x04034b50;
constexpr quint32 kCentralHeaderSig = 0x02014b50;
constexpr quint32 kEndRecordSig = 0x06054b50;
constexpr int kLocalHeaderSize = 30;
constexpr int kCentralHeaderSize = 46;
constexpr int kEndRecordSize = 22;
constexpr quint16 kVersion = 20;      // 2.0: Deflate
constexpr quint16 kMadeBy = kVersion; // host 0 (MS-DOS/FAT): OEM names, DOS attributes
constexpr quint16 kMethodDeflate = 8;
constexpr quint16 kFlagFast = 0x0004; // bits 1-2 = 10: Deflate's fast setting was used
constexpr quint16 kFlagUtf8 = 0x0800;

// Code page 437, bytes 0x80 to 0xFF; the lower half is ASCII.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The name in code page 437, or a null array when a character has no place in it.
QByteArray toCp437(const QString& name)
{
    QByteArray out;
    out.reserve(name.size());
    for (const QChar ch : name) {
        const char16_t u = ch.unicode();
        if (u < 0x80) {
            out.append(char(u));
            continue;
        }
        const auto* hit = std::find(kCp437High.begin(), kCp437High.end(), u);
        if (hit == kCp437High.end())
            return {};
        out.append(char(0x80 + (hit - kCp437High.begin())));
    }
    return out;
}

void put16(QByteArray& out, quint16 v)
{
    out.append(char(v & 0xff));
    out.append(char(v >> 8));
}

void put32(QByteArray& out, quint32 v)
{
    put16(out, quint16(v & 0xffff));
    put16(out, quint16(v >> 16));
}

struct DosStamp
{
    quint16 time = 0;
    quint16 date = (1 << 5) | 1; // 1980-01-01
};

// DOS dates run from 1980 to 2107 with two-second steps; times outside are pinned to the ends.
DosStamp dosStamp(const QDateTime& local)
{
    DosStamp s;
    if (!local.isValid() || local.date().year() < 1980)
        return s;
    QDate d = local.date();
    QTime t = local.time();
    if (d.year() > 2107) {
        d = QDate(2107, 12, 31);
        t = QTime(23, 59, 58);
    }
    s.date = quint16(((d.year() - 1980) << 9) | (d.month() << 5) | d.day());
    s.time = quint16((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
    return s;
}

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

bool syncToDisk(int fd)
{
#ifdef Q_OS_WIN
    return _commit(fd) == 0;
#else
    return ::fsync(fd) == 0;
#endif
}

} // namespace

// Marks the writer as inside a call: a nested call from the progress callback would tear the
// archive apart, so it is refused, and an abort() made there is carried out on the way out.
class ZipWriter::CallGuard
{
public:
    explicit CallGuard(ZipWriter& w) : m_w(w)
    {
        if (m_w.m_inCall)
            throw UserError(QStringLiteral("Archive \"%1\" is busy").arg(shown(m_w.m_fileName)));
        m_w.m_inCall = true;
    }
    ~CallGuard()
    {
        m_w.m_inCall = false;
        if (m_w.m_abortRequested) {
            m_w.m_abortRequested = false;
            m_w.discard();
        }
    }
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;

private:
    ZipWriter& m_w;
};

ZipWriter::ZipWriter() : m_deflate(std::make_unique<ParallelDeflate>(1)) {}

ZipWriter::~ZipWriter()
{
    discard();
}

void ZipWriter::setChunkSize(qint64 bytes)
{
    m_deflate->setChunkSize(bytes);
}

QString ZipWriter::limitText() const
{
    if (m_limits.maxBytes == Limits().maxBytes)
        return QStringLiteral("4 GiB");
    return QLocale(QLocale::English).toString(m_limits.maxBytes) + QStringLiteral(" bytes");
}

void ZipWriter::requireOpen() const
{
    if (!m_file.isOpen())
        throw UserError(QStringLiteral("Archive \"%1\" is not open").arg(shown(m_fileName)));
}

void ZipWriter::failIfBroken() const
{
    if (m_broken)
        throw UserError(QStringLiteral("Archive \"%1\" is damaged by an earlier error")
                            .arg(shown(m_file.fileName())));
}

void ZipWriter::notify()
{
    if (m_progress)
        m_progress();
    if (m_abortRequested)
        throw UserError(
            QStringLiteral("Archive \"%1\" was cancelled").arg(shown(m_file.fileName())));
}

void ZipWriter::writeOut(const char* data, qint64 size)
{
    // Room is kept for the central directory records and the end record, so the finished
    // archive never holds a size or an offset that needs Zip64.
    const quint64 tail = quint64(m_central.size()) + quint64(m_pendingCentral) + kEndRecordSize;
    if (quint64(m_offset) + quint64(size) + tail > m_limits.maxBytes)
        throw UserError(QStringLiteral("Archive \"%1\" would exceed %2 (ZIP limit without Zip64)")
                            .arg(shown(m_file.fileName()), limitText()));
    if (m_file.write(data, size) != size)
        throw UserError(QStringLiteral("Cannot write \"%1\": %2")
                            .arg(shown(m_file.fileName()), m_file.errorString()));
    m_offset += size;
    startWriteBack();
}

void ZipWriter::startWriteBack()
{
#ifdef Q_OS_LINUX
    // Hand finished data to the disk as we go, without waiting for it, so the flush that
    // close() must wait for finds little left to do.
    constexpr qint64 kWriteBackStep = 8 << 20;
    if (m_offset - m_writeBackFrom >= kWriteBackStep) {
        ::sync_file_range(m_file.handle(), m_writeBackFrom, m_offset - m_writeBackFrom,
                          SYNC_FILE_RANGE_WRITE);
        m_writeBackFrom = m_offset;
    }
#endif
}

void ZipWriter::rollBack(qint64 entryStart)
{
    m_pendingCentral = 0;
    if (m_file.resize(entryStart) && m_file.seek(entryStart))
        m_offset = entryStart;
    else
        m_broken = true;
    m_writeBackFrom = std::min(m_writeBackFrom, m_offset);
}

void ZipWriter::discard()
{
    if (!m_file.isOpen())
        return;
    const QString path = m_file.fileName();
    m_file.close();
    QFile::remove(path);
    m_central.clear();
    m_entries = 0;
    m_offset = 0;
    m_broken = false;
}

QString ZipWriter::entryName(const QString& absolutePath) const
{
    const QDir base(m_baseDir.isEmpty() ? QDir::currentPath() : m_baseDir);
    QString name = base.relativeFilePath(absolutePath);
    const bool outside = name.isEmpty() || name == QLatin1String("..") ||
                         name.startsWith(QLatin1String("../")) || QDir::isAbsolutePath(name);
    if (outside) {
        // As other archivers do: never a name that climbs out of the folder it is unpacked
        // into; the absolute path, drive and root removed, stands instead.
        name = absolutePath;
        if (name.size() >= 2 && name.at(1) == QLatin1Char(':'))
            name.remove(0, 2);
        while (name.startsWith(QLatin1Char('/')))
            name.remove(0, 1);
    }
    return name;
}

void ZipWriter::create()
{
    CallGuard guard(*this);
    discard();
    if (m_fileName.isEmpty())
        throw UserError(QStringLiteral("No archive file name is set"));
    m_file.setFileName(m_fileName);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw UserError(QStringLiteral("Cannot create \"%1\": %2")
                            .arg(shown(m_fileName), m_file.errorString()));
    m_archiveCanonical = QFileInfo(m_fileName).canonicalFilePath();
    m_central.clear();
    m_entries = 0;
    m_offset = 0;
    m_pendingCentral = 0;
    m_writeBackFrom = 0;
    m_broken = false;
}

void ZipWriter::addFile(const QString& path)
{
    CallGuard guard(*this);
    requireOpen();
    failIfBroken();
    const QString archive = shown(m_file.fileName());
    if (m_entries >= m_limits.maxEntries)
        throw UserError(
            QStringLiteral("Archive \"%1\" would exceed %2 entries (ZIP limit without Zip64)")
                .arg(archive, QLocale(QLocale::English).toString(m_limits.maxEntries)));

    const QFileInfo info(path);
    const QString absolute = QDir::cleanPath(info.absoluteFilePath());
    QFile in(absolute);
    if (info.isDir())
        throw UserError(QStringLiteral("Cannot read \"%1\": %2")
                            .arg(shown(path), QString::fromLocal8Bit(std::strerror(EISDIR))));
    if (!in.open(QIODevice::ReadOnly))
        throw UserError(
            QStringLiteral("Cannot read \"%1\": %2").arg(shown(path), in.errorString()));
    if (!m_archiveCanonical.isEmpty() && info.canonicalFilePath() == m_archiveCanonical)
        throw UserError(QStringLiteral("Cannot add the archive \"%1\" to itself").arg(shown(path)));
    const auto tooLarge = [&] {
        return UserError(QStringLiteral("File \"%1\" is larger than %2 (ZIP limit without Zip64)")
                             .arg(shown(path), limitText()));
    };
    if (quint64(in.size()) > m_limits.maxBytes)
        throw tooLarge();

    const QString name = entryName(absolute);
    quint16 flags = kFlagFast;
    QByteArray nameBytes = toCp437(name);
    if (nameBytes.isNull()) {
        nameBytes = name.toUtf8();
        flags |= kFlagUtf8;
    }
    if (nameBytes.size() > 0xFFFF)
        throw UserError(
            QStringLiteral("Name of \"%1\" is too long for a ZIP entry").arg(shown(path)));
    const DosStamp stamp = dosStamp(info.lastModified());
    int attributes = FileAttributes(absolute);
    attributes = attributes < 0 ? faArchive : (attributes & (faReadOnly | faHidden | faArchive));

    const qint64 entryStart = m_offset;
    m_pendingCentral = kCentralHeaderSize + nameBytes.size();
    try {
        QByteArray header;
        header.reserve(kLocalHeaderSize + nameBytes.size());
        put32(header, kLocalHeaderSig);
        put16(header, kVersion);
        put16(header, flags);
        put16(header, kMethodDeflate);
        put16(header, stamp.time);
        put16(header, stamp.date);
        put32(header, 0); // CRC-32 and sizes are filled in once the data is written
        put32(header, 0);
        put32(header, 0);
        put16(header, quint16(nameBytes.size()));
        put16(header, 0);
        header += nameBytes;
        writeOut(header.constData(), header.size());

        quint64 read = 0;
        const ParallelDeflate::Result result = m_deflate->run(
            [&](char* buffer, qint64 max) {
                const qint64 n = in.read(buffer, max);
                if (n < 0)
                    throw UserError(QStringLiteral("Cannot read \"%1\": %2")
                                        .arg(shown(path), in.errorString()));
                read += quint64(n);
                if (read > m_limits.maxBytes) // the file grew while being packed
                    throw tooLarge();
                return n;
            },
            [this](const char* data, qint64 size) { writeOut(data, size); }, [this] { notify(); },
            in.size());

        QByteArray sizes;
        put32(sizes, result.crc);
        put32(sizes, quint32(result.outBytes));
        put32(sizes, quint32(result.inBytes));
        if (!m_file.seek(entryStart + 14) || m_file.write(sizes) != sizes.size() ||
            !m_file.seek(m_offset))
            throw UserError(
                QStringLiteral("Cannot write \"%1\": %2").arg(archive, m_file.errorString()));

        put32(m_central, kCentralHeaderSig);
        put16(m_central, kMadeBy);
        put16(m_central, kVersion);
        put16(m_central, flags);
        put16(m_central, kMethodDeflate);
        put16(m_central, stamp.time);
        put16(m_central, stamp.date);
        m_central += sizes;
        put16(m_central, quint16(nameBytes.size()));
        put16(m_central, 0); // extra field
        put16(m_central, 0); // comment
        put16(m_central, 0); // disk number
        put16(m_central, 0); // internal attributes
        put32(m_central, quint32(attributes));
        put32(m_central, quint32(entryStart));
        m_central += nameBytes;
        m_pendingCentral = 0;
        ++m_entries;
    } catch (...) {
        rollBack(entryStart);
        throw;
    }
}

void ZipWriter::close()
{
    CallGuard guard(*this);
    if (!m_file.isOpen())
        return;
    failIfBroken();
    const QString archive = shown(m_file.fileName());
    try {
        QByteArray end;
        put32(end, kEndRecordSig);
        put16(end, 0); // this disk
        put16(end, 0); // disk of the central directory
        put16(end, quint16(m_entries));
        put16(end, quint16(m_entries));
        put32(end, quint32(m_central.size()));
        put32(end, quint32(m_offset));
        put16(end, 0); // comment
        const QByteArray tail = m_central + end;
        if (m_file.write(tail) != tail.size())
            throw UserError(
                QStringLiteral("Cannot write \"%1\": %2").arg(archive, m_file.errorString()));

        // A flush can take seconds on a slow disk; the caller keeps getting its callback.
        const int fd = m_file.handle();
        int error = 0;
        m_deflate->runAside(
            [fd, &error] {
                if (!syncToDisk(fd))
                    error = errno;
            },
            [this] {
                if (m_progress)
                    m_progress();
            });
        if (error != 0)
            throw UserError(QStringLiteral("Cannot write \"%1\": %2")
                                .arg(archive, QString::fromLocal8Bit(std::strerror(error))));
        if (m_abortRequested)
            throw UserError(QStringLiteral("Archive \"%1\" was cancelled").arg(archive));
    } catch (...) {
        m_broken = true;
        throw;
    }
    m_file.close();
    m_central.clear();
    m_entries = 0;
    m_offset = 0;
}

void ZipWriter::abort()
{
    if (m_inCall) {
        m_abortRequested = true;
        return;
    }
    discard();
}
