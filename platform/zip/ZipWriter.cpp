#include "platform/zip/ZipWriter.h"

#include "platform/error/UserError.h"
#include "platform/fileattr/FileAttributes.h"
#include "platform/zip/ParallelDeflate.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

constexpr quint32 kLocalHeaderSig = 0x04034b50;
constexpr quint32 kCentralHeaderSig = 0x02014b50;
constexpr quint32 kEndRecordSig = 0x06054b50;
constexpr int kLocalHeaderSize = 30;
constexpr int kCentralHeaderSize = 46;
constexpr int kEndRecordSize = 22;
constexpr quint16 kVersion = 20;      // needed to extract: 2.0, Deflate
constexpr quint16 kVersionZip64 = 45; // needed to extract an entry with Zip64 fields: 4.5
constexpr quint32 kZip64EndRecordSig = 0x06064b50;
constexpr quint32 kZip64LocatorSig = 0x07064b50;
constexpr int kZip64EndRecordSize = 56;
constexpr int kZip64LocatorSize = 20;
constexpr quint16 kZip64Tag = 0x0001;        // Zip64 extended information extra field
constexpr int kZip64LocalExtraSize = 4 + 16; // both sizes, as a local header must hold them
constexpr quint16 kNoFit16 = 0xFFFF;         // "the value is in the Zip64 record"
constexpr quint32 kNoFit32 = 0xFFFFFFFF;
// What the refusals say lifts the limit: the setting, and the switch for a single run.
constexpr char kLimitHint[] = "ZIP limit without Zip64; the AllowZip64 setting or --zip64 lifts it";
// Made by host 11 (Windows NTFS) under version 6.3 of the format. Like host 0 (MS-DOS) it
// says the attributes are DOS attributes and that names without the UTF-8 flag are in the
// OEM code page; unlike host 0 it makes Info-ZIP's unzip honour the UTF-8 flag instead of
// reading such names as code page 437. 6.3 is the version that defines the flag.
constexpr quint16 kMadeBy = (11 << 8) | 63;
constexpr quint16 kMethodStored = 0;
constexpr quint16 kMethodDeflate = 8;
constexpr quint16 kFlagFast = 0x0004; // bits 1-2 = 10: Deflate's fast setting was used
constexpr quint16 kFlagUtf8 = 0x0800;
constexpr quint16 kUnicodePathTag = 0x7075; // Info-ZIP Unicode Path extra field

// While it is written an archive lives under a hidden name of this form in its own folder,
// locked, and takes its real name only once it is complete; a run that was killed leaves one
// behind, which the next create() in that folder removes.
constexpr char kTempPrefix[] = ".nebulift-";
constexpr char kTempSuffix[] = ".part";
constexpr int kTempRandomLength = 8;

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

void put64(QByteArray& out, quint64 v)
{
    put32(out, quint32(v & 0xffffffffu));
    put32(out, quint32(v >> 32));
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
    return QDir::toNativeSeparators(ReadableFileName(path));
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool isAscii(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

bool isTemporaryName(const char* name)
{
    const std::size_t prefix = sizeof kTempPrefix - 1;
    const std::size_t suffix = sizeof kTempSuffix - 1;
    if (std::strlen(name) != prefix + kTempRandomLength + suffix ||
        std::strncmp(name, kTempPrefix, prefix) != 0 ||
        std::strcmp(name + prefix + kTempRandomLength, kTempSuffix) != 0)
        return false;
    return std::all_of(name + prefix, name + prefix + kTempRandomLength,
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Removes the temporary archives in `folder` that nobody is writing any more: a writer holds
// a lock on its file until it is renamed, and the system drops that lock when the writer dies,
// however it dies. Only names of our own form are touched.
void removeStaleTemporaries(const QString& folder)
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(EncodeFileName(folder).constData()),
                                            &::closedir);
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!isTemporaryName(entry->d_name))
            continue;
        struct stat st
        {
        };
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        const int fd =
            ::openat(dirFd, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dirFd, entry->d_name, 0);
        ::close(fd);
    }
}

QString randomTempName()
{
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString name = QLatin1String(kTempPrefix);
    for (int i = 0; i < kTempRandomLength; ++i)
        name += QLatin1Char(kAlphabet[QRandomGenerator::system()->bounded(62)]);
    return name + QLatin1String(kTempSuffix);
}

// Makes a finished rename survive a power cut, as far as the file system allows.
void syncFolder(const QString& folder)
{
    const int fd = ::open(EncodeFileName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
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

void ZipWriter::setEngine(ParallelDeflate::Engine engine)
{
    if (m_inCall)
        throw UserError(QStringLiteral("Archive \"%1\" is busy").arg(shown(m_fileName)));
    m_deflate = std::make_unique<ParallelDeflate>(1, m_deflate->chunkSize(), 0, engine);
}

ParallelDeflate::Engine ZipWriter::engine() const
{
    return m_deflate->engine();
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
        throw UserError(
            QStringLiteral("Archive \"%1\" is damaged by an earlier error").arg(shown(m_target)));
}

void ZipWriter::notify()
{
    if (m_progress)
        m_progress();
    if (m_abortRequested)
        throw UserError(QStringLiteral("Archive \"%1\" was cancelled").arg(shown(m_target)));
}

void ZipWriter::writeAll(const char* data, qint64 size)
{
    // A full disk first takes part of a write and only refuses the next one; only that
    // refusal carries the system's reason, so the rest is written until it comes.
    qint64 done = 0;
    while (done < size) {
        const qint64 n = m_file.write(data + done, size - done);
        if (n <= 0)
            throw UserError(QStringLiteral("Cannot write \"%1\": %2")
                                .arg(shown(m_target), m_file.errorString()));
        done += n;
    }
}

void ZipWriter::writeOut(const char* data, qint64 size)
{
    // Room is kept for the central directory records and the end record, so the finished
    // archive never holds a size or an offset that needs Zip64.
    // With Zip64 the records that need it carry the offsets instead.
    const quint64 tail = quint64(m_central.size()) + quint64(m_pendingCentral) + kEndRecordSize;
    if (!m_archiveZip64 && quint64(m_offset) + quint64(size) + tail > m_limits.maxBytes)
        throw UserError(QStringLiteral("Archive \"%1\" would exceed %2 (%3)")
                            .arg(shown(m_target), limitText(), QLatin1String(kLimitHint)));
    writeAll(data, size);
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
    // Only the temporary file goes: an archive of the same name from an earlier run stays.
    ::unlink(EncodeFileName(m_tempPath).constData());
    m_file.close();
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
    // Bytes of the file name that were not UTF-8 cannot be shown by any reader: they go in
    // as "%" and hex digits, which every reader shows alike and every system can unpack.
    return ReadableFileName(name);
}

void ZipWriter::create()
{
    CallGuard guard(*this);
    discard();
    if (m_fileName.isEmpty())
        throw UserError(QStringLiteral("No archive file name is set"));
    m_target = m_fileName;
    const QString folder = QFileInfo(m_target).absolutePath();
    removeStaleTemporaries(folder);

    for (int attempt = 0;; ++attempt) {
        const QString temp = folder + QLatin1Char('/') + randomTempName();
        const QByteArray encoded = EncodeFileName(temp);
        const int fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST && attempt < 100)
                continue;
            throw UserError(QStringLiteral("Cannot create \"%1\": %2")
                                .arg(shown(m_target), systemReason(errno)));
        }
        // Another run cleaning the folder may have taken the new file for a stale one before
        // the lock was on it; then it is gone, and a fresh name is tried.
        struct stat opened
        {
        };
        struct stat named
        {
        };
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &opened) != 0 ||
            ::stat(encoded.constData(), &named) != 0 || opened.st_ino != named.st_ino ||
            opened.st_dev != named.st_dev) {
            ::close(fd);
            if (attempt < 100)
                continue;
            throw UserError(QStringLiteral("Cannot create \"%1\": %2")
                                .arg(shown(m_target), systemReason(EBUSY)));
        }
        if (!m_file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                         QFileDevice::AutoCloseHandle)) {
            ::unlink(encoded.constData());
            ::close(fd);
            throw UserError(QStringLiteral("Cannot create \"%1\": %2")
                                .arg(shown(m_target), m_file.errorString()));
        }
        m_tempPath = temp;
        m_archiveDevice = quint64(opened.st_dev);
        m_archiveInode = quint64(opened.st_ino);
        break;
    }
    m_central.clear();
    m_entries = 0;
    m_offset = 0;
    m_pendingCentral = 0;
    m_writeBackFrom = 0;
    m_broken = false;
    m_archiveZip64 = m_zip64;
}

void ZipWriter::addFile(const QString& path)
{
    CallGuard guard(*this);
    requireOpen();
    failIfBroken();
    const QString archive = shown(m_target);
    if (m_archiveZip64 ? m_entries == 0xFFFFFFFFu : m_entries >= m_limits.maxEntries)
        throw UserError(QStringLiteral("Archive \"%1\" would exceed %2 entries (%3)")
                            .arg(archive, QLocale(QLocale::English).toString(m_limits.maxEntries),
                                 QLatin1String(kLimitHint)));

    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const auto cannotRead = [&](const QString& reason) {
        return UserError(QStringLiteral("Cannot read \"%1\": %2").arg(shown(path), reason));
    };
    // Opened by the name's own bytes, which need not be UTF-8.
    const int fd = ::open(EncodeFileName(absolute).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw cannotRead(systemReason(errno));
    QFile in;
    if (!in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw cannotRead(in.errorString());
    }
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0)
        throw cannotRead(systemReason(errno));
    if (S_ISDIR(st.st_mode))
        throw cannotRead(systemReason(EISDIR));
    if (quint64(st.st_dev) == m_archiveDevice && quint64(st.st_ino) == m_archiveInode)
        throw UserError(QStringLiteral("Cannot add the archive \"%1\" to itself").arg(shown(path)));
    const qint64 fileSize = S_ISREG(st.st_mode) ? qint64(st.st_size) : -1;
    // The local header is written before the data, and its sizes are filled in afterwards:
    // an entry that may need Zip64 sizes gets room for them up front. That is a file that is
    // already beyond the limit; one that only grows beyond it while being packed is refused.
    const bool zip64Sizes = m_archiveZip64 && fileSize > 0 && quint64(fileSize) > m_limits.maxBytes;
    const quint64 sizeLimit = zip64Sizes ? ~quint64(0) : m_limits.maxBytes;
    const auto tooLarge = [&] {
        if (m_archiveZip64)
            return UserError(QStringLiteral("File \"%1\" grew beyond %2 while it was packed")
                                 .arg(shown(path), limitText()));
        return UserError(QStringLiteral("File \"%1\" is larger than %2 (%3)")
                             .arg(shown(path), limitText(), QLatin1String(kLimitHint)));
    };
    if (!m_archiveZip64 && fileSize > 0 && quint64(fileSize) > m_limits.maxBytes)
        throw tooLarge();

    const QString name = entryName(absolute);
    quint16 flags = kFlagFast;
    QByteArray nameBytes = toCp437(name);
    if (nameBytes.isNull()) {
        nameBytes = name.toUtf8();
        flags |= kFlagUtf8;
    }
    // Readers that take the name field as code page 437, or ignore the UTF-8 flag, still find
    // the name in UTF-8 here; the CRC ties it to the name field it stands for.
    QByteArray extra;
    QByteArray localZip64;
    if (zip64Sizes) {
        put16(localZip64, kZip64Tag);
        put16(localZip64, 16);
        put64(localZip64, 0); // original and packed size, filled in with the others
        put64(localZip64, 0);
    }
    if (!isAscii(name)) {
        const QByteArray utf8 = name.toUtf8();
        put16(extra, kUnicodePathTag);
        put16(extra, quint16(std::min<qsizetype>(5 + utf8.size(), 0xFFFF)));
        extra.append(char(1)); // version of the field
        put32(extra, quint32(crc32(0, reinterpret_cast<const Bytef*>(nameBytes.constData()),
                                   uInt(nameBytes.size()))));
        extra += utf8;
    }
    if (nameBytes.size() > 0xFFFF || localZip64.size() + extra.size() > 0xFFFF)
        throw UserError(
            QStringLiteral("Name of \"%1\" is too long for a ZIP entry").arg(shown(path)));
    const DosStamp stamp = dosStamp(QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec));
    int attributes = FileAttributes(absolute);
    attributes = attributes < 0 ? faArchive : (attributes & (faReadOnly | faHidden | faArchive));

    const qint64 entryStart = m_offset;
    // Room for the largest Zip64 field a central record can hold: two sizes and the offset.
    m_pendingCentral =
        kCentralHeaderSize + nameBytes.size() + extra.size() + (m_archiveZip64 ? 4 + 24 : 0);
    try {
        QByteArray header;
        header.reserve(kLocalHeaderSize + nameBytes.size() + localZip64.size() + extra.size());
        put32(header, kLocalHeaderSig);
        put16(header, zip64Sizes ? kVersionZip64 : kVersion);
        put16(header, flags);
        put16(header, kMethodDeflate);
        put16(header, stamp.time);
        put16(header, stamp.date);
        put32(header, 0); // CRC-32 and sizes are filled in once the data is written
        put32(header, 0);
        put32(header, 0);
        put16(header, quint16(nameBytes.size()));
        put16(header, quint16(localZip64.size() + extra.size()));
        header += nameBytes;
        header += localZip64;
        header += extra;
        writeOut(header.constData(), header.size());

        quint64 read = 0;
        const ParallelDeflate::Result result = m_deflate->run(
            [&](char* buffer, qint64 max) {
                const qint64 n = in.read(buffer, max);
                if (n < 0)
                    throw cannotRead(in.errorString());
                read += quint64(n);
                if (read > sizeLimit) // the file grew while being packed
                    throw tooLarge();
                return n;
            },
            [this](const char* data, qint64 size) { writeOut(data, size); }, [this] { notify(); },
            fileSize);

        quint16 method = kMethodDeflate;
        quint32 crc = result.crc;
        quint64 packedBytes = result.outBytes;
        quint64 fileBytes = result.inBytes;
        if (result.outBytes >= result.inBytes) {
            // Deflate did not shrink it (a JPEG, a camera raw file): stored as it is, as zip
            // does, so the archive never outgrows its files and readers do no work for nothing.
            // The file is read a second time rather than kept in memory.
            const qint64 dataStart = entryStart + header.size();
            if (!m_file.resize(dataStart) || !m_file.seek(dataStart))
                throw UserError(
                    QStringLiteral("Cannot write \"%1\": %2").arg(archive, m_file.errorString()));
            m_offset = dataStart;
            m_writeBackFrom = std::min(m_writeBackFrom, m_offset);
            if (!in.seek(0))
                throw cannotRead(in.errorString());
            crc = 0;
            fileBytes = 0;
            std::vector<char> buffer(std::size_t(1) << 20);
            for (;;) {
                const qint64 n = in.read(buffer.data(), qint64(buffer.size()));
                if (n < 0)
                    throw cannotRead(in.errorString());
                if (n == 0)
                    break;
                fileBytes += quint64(n);
                if (fileBytes > sizeLimit)
                    throw tooLarge();
                crc = m_deflate->crc32(crc, buffer.data(), n);
                writeOut(buffer.data(), n);
                notify();
            }
            method = kMethodStored;
            flags &= quint16(~kFlagFast); // the level bits speak only of Deflate
            packedBytes = fileBytes;
        }
        QByteArray flagsAndMethod;
        put16(flagsAndMethod, flags);
        put16(flagsAndMethod, method);
        // A value beyond the classic field goes into the Zip64 field, and the classic field
        // says so; in the central record only those values appear, in the format's order.
        const bool packedBig = packedBytes > m_limits.maxBytes;
        const bool fileBig = fileBytes > m_limits.maxBytes;
        const bool offsetBig = quint64(entryStart) > m_limits.maxBytes;
        QByteArray localSizes;
        put32(localSizes, crc);
        put32(localSizes, zip64Sizes ? kNoFit32 : quint32(packedBytes));
        put32(localSizes, zip64Sizes ? kNoFit32 : quint32(fileBytes));
        if (!m_file.seek(entryStart + 6))
            throw UserError(
                QStringLiteral("Cannot write \"%1\": %2").arg(archive, m_file.errorString()));
        writeAll(flagsAndMethod.constData(), flagsAndMethod.size());
        if (!m_file.seek(entryStart + 14))
            throw UserError(
                QStringLiteral("Cannot write \"%1\": %2").arg(archive, m_file.errorString()));
        writeAll(localSizes.constData(), localSizes.size());
        if (zip64Sizes) {
            QByteArray values;
            put64(values, fileBytes);
            put64(values, packedBytes);
            if (!m_file.seek(entryStart + kLocalHeaderSize + nameBytes.size() + 4))
                throw UserError(
                    QStringLiteral("Cannot write \"%1\": %2").arg(archive, m_file.errorString()));
            writeAll(values.constData(), values.size());
        }
        QByteArray centralZip64;
        if (fileBig || packedBig || offsetBig) {
            QByteArray values;
            if (fileBig)
                put64(values, fileBytes);
            if (packedBig)
                put64(values, packedBytes);
            if (offsetBig)
                put64(values, quint64(entryStart));
            put16(centralZip64, kZip64Tag);
            put16(centralZip64, quint16(values.size()));
            centralZip64 += values;
        }
        if (!m_file.seek(m_offset))
            throw UserError(
                QStringLiteral("Cannot write \"%1\": %2").arg(archive, m_file.errorString()));

        put32(m_central, kCentralHeaderSig);
        put16(m_central, kMadeBy);
        put16(m_central, zip64Sizes || !centralZip64.isEmpty() ? kVersionZip64 : kVersion);
        put16(m_central, flags);
        put16(m_central, method);
        put16(m_central, stamp.time);
        put16(m_central, stamp.date);
        put32(m_central, crc);
        put32(m_central, packedBig ? kNoFit32 : quint32(packedBytes));
        put32(m_central, fileBig ? kNoFit32 : quint32(fileBytes));
        put16(m_central, quint16(nameBytes.size()));
        put16(m_central, quint16(centralZip64.size() + extra.size()));
        put16(m_central, 0); // comment
        put16(m_central, 0); // disk number
        put16(m_central, 0); // internal attributes
        put32(m_central, quint32(attributes));
        put32(m_central, offsetBig ? kNoFit32 : quint32(entryStart));
        m_central += nameBytes;
        m_central += centralZip64;
        m_central += extra;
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
    const QString archive = shown(m_target);
    try {
        const quint64 centralSize = quint64(m_central.size());
        const quint64 centralStart = quint64(m_offset);
        const bool entriesBig = m_entries > m_limits.maxEntries;
        const bool sizeBig = centralSize > m_limits.maxBytes;
        const bool startBig = centralStart > m_limits.maxBytes;
        QByteArray end;
        if (entriesBig || sizeBig || startBig) {
            // Only an archive with Zip64 on gets here: without it the limits were refused.
            const quint64 recordStart = centralStart + centralSize;
            put32(end, kZip64EndRecordSig);
            put64(end, kZip64EndRecordSize - 12); // size of the rest of the record
            put16(end, kMadeBy);
            put16(end, kVersionZip64);
            put32(end, 0); // this disk
            put32(end, 0); // disk of the central directory
            put64(end, m_entries);
            put64(end, m_entries);
            put64(end, centralSize);
            put64(end, centralStart);
            put32(end, kZip64LocatorSig);
            put32(end, 0); // disk of the Zip64 end record
            put64(end, recordStart);
            put32(end, 1); // number of disks
            Q_ASSERT(end.size() == kZip64EndRecordSize + kZip64LocatorSize);
        }
        put32(end, kEndRecordSig);
        put16(end, 0); // this disk
        put16(end, 0); // disk of the central directory
        put16(end, entriesBig ? kNoFit16 : quint16(m_entries));
        put16(end, entriesBig ? kNoFit16 : quint16(m_entries));
        put32(end, sizeBig ? kNoFit32 : quint32(centralSize));
        put32(end, startBig ? kNoFit32 : quint32(centralStart));
        put16(end, 0); // comment
        const QByteArray tail = m_central + end;
        writeAll(tail.constData(), tail.size());

        // A flush can take seconds on a slow disk; the caller keeps getting its callback.
        const int fd = m_file.handle();
        int error = 0;
        m_deflate->runAside(
            [fd, &error] {
                if (::fsync(fd) != 0)
                    error = errno;
            },
            [this] {
                if (m_progress)
                    m_progress();
            });
        if (error != 0)
            throw UserError(
                QStringLiteral("Cannot write \"%1\": %2").arg(archive, systemReason(error)));
        if (m_abortRequested)
            throw UserError(QStringLiteral("Archive \"%1\" was cancelled").arg(archive));
        // Complete and on disk: only now does the archive take its name, replacing any
        // earlier one of that name in one step.
        if (::rename(EncodeFileName(m_tempPath).constData(),
                     EncodeFileName(m_target).constData()) != 0)
            throw UserError(
                QStringLiteral("Cannot write \"%1\": %2").arg(archive, systemReason(errno)));
    } catch (...) {
        m_broken = true;
        throw;
    }
    syncFolder(QFileInfo(m_target).absolutePath());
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
