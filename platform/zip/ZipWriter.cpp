#include "platform/zip/ZipWriter.h"

#include "platform/error/UserError.h"
#include "platform/fileattr/FileAttributes.h"
#include "platform/zip/EntryName.h"
#include "platform/zip/SourceFile.h"
#include "platform/zip/ZipRecords.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// What the refusals say lifts the limit: the setting, and the switch for a single run.
constexpr char kLimitHint[] = "ZIP limit without Zip64; the AllowZip64 setting or --zip64 lifts it";
// Entries a Zip64 archive can count.
constexpr quint32 kMaxZip64Entries = 0xFFFFFFFFu;
// The piece read at a time when a file is stored as it is.
constexpr std::size_t kStoreBuffer = std::size_t(1) << 20;

QString shownPath(const QString& path)
{
    return QDir::toNativeSeparators(ReadableFileName(path));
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
            throw UserError(
                QStringLiteral("Archive \"%1\" is busy").arg(shownPath(m_w.m_fileName)));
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
        throw UserError(QStringLiteral("Archive \"%1\" is busy").arg(shownPath(m_fileName)));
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
    if (!m_archive.isOpen())
        throw UserError(QStringLiteral("Archive \"%1\" is not open").arg(shownPath(m_fileName)));
}

void ZipWriter::failIfBroken() const
{
    if (m_broken)
        throw UserError(QStringLiteral("Archive \"%1\" is damaged by an earlier error")
                            .arg(shownPath(m_archive.target())));
}

void ZipWriter::requireRoomForEntry() const
{
    // Frames still being compressed have their entries to come.
    const quint64 entries = quint64(m_entries) + quint64(m_frames.size());
    if (m_archiveZip64 ? entries >= kMaxZip64Entries : entries >= m_limits.maxEntries)
        throw UserError(QStringLiteral("Archive \"%1\" would exceed %2 entries (%3)")
                            .arg(shownPath(m_archive.target()),
                                 QLocale(QLocale::English).toString(m_limits.maxEntries),
                                 QLatin1String(kLimitHint)));
}

void ZipWriter::notify()
{
    if (m_progress)
        m_progress();
    failIfCancelled();
}

void ZipWriter::failIfCancelled() const
{
    if (m_abortRequested)
        throw UserError(
            QStringLiteral("Archive \"%1\" was cancelled").arg(shownPath(m_archive.target())));
}

void ZipWriter::writeOut(const char* data, qint64 size)
{
    // Room is kept for the central directory records and the end record, so the finished
    // archive never holds a size or an offset that needs Zip64.
    // With Zip64 the records that need it carry the offsets instead.
    const quint64 tail =
        quint64(m_central.size()) + quint64(m_pendingCentral) + ZipRecords::kEndRecordSize;
    if (!m_archiveZip64 && quint64(m_offset) + quint64(size) + tail > m_limits.maxBytes)
        throw UserError(
            QStringLiteral("Archive \"%1\" would exceed %2 (%3)")
                .arg(shownPath(m_archive.target()), limitText(), QLatin1String(kLimitHint)));
    m_archive.write(data, size);
    m_offset += size;
    m_archive.startWriteBack(m_offset);
    // Every write of a digested archive is part of an entry; the end records are added
    // by close().
    if (m_held.on)
        holdForDigest(data, size);
}

void ZipWriter::holdForDigest(const char* data, qint64 size)
{
    m_held.bytes += size;
    if (m_held.heldBytes != m_held.bytes - size || m_held.heldBytes + size > m_limits.digestHold)
        return; // read back once the entry is complete
    m_held.heldBytes += size;
    while (size > 0) {
        if (m_held.data.empty() || m_held.data.back().size() == m_held.data.back().capacity())
            m_held.data.push_back(m_digest.takeBlock());
        StreamDigest::Piece& block = m_held.data.back();
        const qint64 n = std::min(size, qint64(block.capacity() - block.size()));
        block.insert(block.end(), data, data + n);
        data += n;
        size -= n;
    }
}

// The entry is complete and its header final: header and data go to the digest in file order.
void ZipWriter::digestEntry(qint64 dataStart)
{
    if (!m_held.on)
        return;
    m_digest.add(m_held.header);
    for (StreamDigest::Piece& block : m_held.data)
        m_digest.add(std::move(block));
    for (qint64 at = m_held.heldBytes; at < m_held.bytes; at += StreamDigest::blockSize()) {
        StreamDigest::Piece block = m_digest.takeBlock();
        block.resize(std::size_t(std::min(StreamDigest::blockSize(), m_held.bytes - at)));
        m_archive.readAt(dataStart + at, block.data(), qint64(block.size()));
        m_digest.add(std::move(block));
    }
    stopHolding();
}

void ZipWriter::restartHeld()
{
    for (StreamDigest::Piece& block : m_held.data)
        m_digest.giveBack(std::move(block));
    m_held.data.clear();
    m_held.bytes = m_held.heldBytes = 0;
}

void ZipWriter::stopHolding()
{
    restartHeld();
    m_held.on = false;
    m_held.header.clear();
}

void ZipWriter::rollBack(qint64 entryStart)
{
    m_pendingCentral = 0;
    stopHolding();
    if (m_archive.truncate(entryStart))
        m_offset = entryStart;
    else
        m_broken = true;
}

void ZipWriter::discard()
{
    // Only the temporary file goes: an archive of the same name from an earlier run stays.
    m_frames.cancel();
    m_log.clear();
    m_logNameTaken = false;
    m_archive.discard();
    stopHolding();
    m_central.clear();
    m_entries = 0;
    m_offset = 0;
    m_broken = false;
}

void ZipWriter::create()
{
    CallGuard guard(*this);
    discard();
    if (m_fileName.isEmpty())
        throw UserError(QStringLiteral("No archive file name is set"));
    m_archive.create(m_fileName);
    m_central.clear();
    m_entries = 0;
    m_offset = 0;
    m_pendingCentral = 0;
    m_broken = false;
    m_archiveZip64 = m_zip64;
    m_archiveFits = m_fitsCompression;
    m_archiveNightLog = m_nightLogOn;
    m_frames.setNightLog(m_archiveNightLog);
    m_sums = {};
    m_digesting = m_digestOn;
    if (m_digesting)
        m_digest.start();
}

void ZipWriter::addFile(const QString& path)
{
    CallGuard guard(*this);
    requireOpen();
    failIfBroken();
    requireRoomForEntry();
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    auto source = std::make_unique<SourceFile>(path, absolute);
    if (m_archive.isSameFile(source->device(), source->inode()))
        throw UserError(
            QStringLiteral("Cannot add the archive \"%1\" to itself").arg(shownPath(path)));
    if (m_archiveFits && isFitsFrame(*source) && !fzNameTaken(absolute)) {
        m_frames.submit(path, absolute, std::move(source));
        writeFrames(false);
        return;
    }
    // Entries keep the order they were added in: the frames before this file go first.
    writeFrames(true);
    addEntry(path, absolute, *source, nullptr);
}

void ZipWriter::addEntry(const QString& path, const QString& absolute, SourceFile& source,
                         const FrameQueue::Result* frame)
{
    ZipRecords::Entry entry = describeEntry(path, absolute, source);
    m_pendingCentral = ZipRecords::kCentralHeaderSize + entry.name.size() + entry.extra.size() +
                       (m_archiveZip64 ? ZipRecords::kCentralZip64Room : 0);
    Sha256 sum;
    const bool logged = m_archiveNightLog;
    // A FITS file's cards, unless a worker has read them already.
    const QStringList cards = !logged               ? QStringList()
                              : frame               ? frame->cards
                              : isFitsFrame(source) ? FitsFrame::nightLogCards(absolute)
                                                    : QStringList();
    m_fileSum = logged ? &sum : nullptr;
    try {
        writeEntry(entry, source, path);
        m_central += ZipRecords::centralRecord(entry, m_limits.maxBytes);
        m_pendingCentral = 0;
        ++m_entries;
    } catch (...) {
        m_fileSum = nullptr;
        rollBack(qint64(entry.offset));
        throw;
    }
    m_fileSum = nullptr;
    if (logged) {
        const QString name = entryText(absolute);
        m_log.addRow(name, cards, qint64(entry.fileBytes), sum.hex());
        m_logNameTaken = m_logNameTaken || name == NightLog::entryName();
    }
}

UserError ZipWriter::tooLarge(const QString& path) const
{
    if (m_archiveZip64)
        return UserError(QStringLiteral("File \"%1\" grew beyond %2 while it was packed")
                             .arg(shownPath(path), limitText()));
    return UserError(QStringLiteral("File \"%1\" is larger than %2 (%3)")
                         .arg(shownPath(path), limitText(), QLatin1String(kLimitHint)));
}

// Everything the headers say that is known before the data is read.
ZipRecords::Entry ZipWriter::describeEntry(const QString& path, const QString& absolute,
                                           const SourceFile& source, const QString& suffix,
                                           qint64 size) const
{
    if (size < 0)
        size = source.knownSize();
    const bool beyond = size > 0 && quint64(size) > m_limits.maxBytes;
    if (beyond && !m_archiveZip64)
        throw tooLarge(path);
    const EntryName::Encoded name = EntryName::encode(entryText(absolute) + suffix);
    ZipRecords::Entry entry;
    // The local header is written before the data, and its sizes are filled in afterwards: an
    // entry that may need Zip64 sizes gets room for them up front. That is a file that is
    // already beyond the limit; one that only grows beyond it while being packed is refused.
    entry.zip64Sizes = beyond;
    entry.name = name.field;
    entry.extra = name.extra;
    entry.flags = ZipRecords::kFlagFast | name.flags;
    const qsizetype zip64Extra = entry.zip64Sizes ? 4 + 16 : 0;
    if (entry.name.size() > 0xFFFF || zip64Extra + entry.extra.size() > 0xFFFF)
        throw UserError(
            QStringLiteral("Name of \"%1\" is too long for a ZIP entry").arg(shownPath(path)));
    entry.stamp = ZipRecords::dosStamp(source.modified());
    entry.attributes = source.attributes();
    entry.offset = quint64(m_offset);
    return entry;
}

void ZipWriter::writeEntry(ZipRecords::Entry& entry, SourceFile& source, const QString& path)
{
    const QByteArray header = ZipRecords::localHeader(entry);
    stopHolding();
    writeOut(header);
    // The header is kept apart: its sizes are filled in last.
    m_held.on = m_digesting;
    m_held.header = header;
    const qint64 dataStart = qint64(entry.offset) + header.size();
    deflateData(entry, source, path);
    if (entry.packedBytes >= entry.fileBytes)
        storeData(entry, source, path, dataStart);
    // A frame the camera program is still writing would go in cut: it is taken out again,
    // before the digest has seen any of it.
    source.checkUnchanged(qint64(entry.fileBytes));
    patchLocalHeader(entry);
    m_archive.seek(m_offset);
    digestEntry(dataStart);
}

// Reads from the file, refusing one that grows beyond what the entry can hold while it is
// packed.
qint64 ZipWriter::readCounted(SourceFile& source, char* buffer, qint64 max, quint64& count,
                              const ZipRecords::Entry& entry, const QString& path) const
{
    const qint64 n = source.read(buffer, max);
    count += quint64(n);
    const quint64 limit = entry.zip64Sizes ? ~quint64(0) : m_limits.maxBytes;
    if (count > limit)
        throw tooLarge(path);
    return n;
}

void ZipWriter::deflateData(ZipRecords::Entry& entry, SourceFile& source, const QString& path)
{
    quint64 read = 0;
    const ParallelDeflate::Result result = m_deflate->run(
        [&](char* buffer, qint64 max) {
            const qint64 n = readCounted(source, buffer, max, read, entry, path);
            if (m_fileSum != nullptr)
                m_fileSum->add(buffer, n);
            return n;
        },
        [this](const char* data, qint64 size) { writeOut(data, size); }, [this] { notify(); },
        source.knownSize());
    entry.crc = result.crc;
    entry.packedBytes = result.outBytes;
    entry.fileBytes = result.inBytes;
}

// Deflate did not shrink it (a JPEG, a camera raw file): stored as it is, as zip does, so the
// archive never outgrows its files and readers do no work for nothing. The file is read a
// second time rather than kept in memory.
void ZipWriter::storeData(ZipRecords::Entry& entry, SourceFile& source, const QString& path,
                          qint64 dataStart)
{
    m_archive.truncateTo(dataStart);
    m_offset = dataStart;
    restartHeld();
    source.rewind();
    entry.crc = 0;
    entry.fileBytes = 0;
    std::vector<char> buffer(kStoreBuffer);
    while (const qint64 n = readCounted(source, buffer.data(), qint64(buffer.size()),
                                        entry.fileBytes, entry, path)) {
        entry.crc = m_deflate->crc32(entry.crc, buffer.data(), n);
        writeOut(buffer.data(), n);
        notify();
    }
    entry.method = ZipRecords::kMethodStored;
    entry.flags &= quint16(~ZipRecords::kFlagFast); // the level bits speak only of Deflate
    entry.packedBytes = entry.fileBytes;
}

void ZipWriter::patchLocalHeader(const ZipRecords::Entry& entry)
{
    for (const ZipRecords::LocalPatch& patch : ZipRecords::localHeaderPatches(entry)) {
        m_archive.seek(qint64(entry.offset) + patch.at);
        m_archive.write(patch.bytes);
        m_held.header.replace(patch.at, patch.bytes.size(), patch.bytes);
    }
}

void ZipWriter::close()
{
    CallGuard guard(*this);
    if (!m_archive.isOpen())
        return;
    failIfBroken();
    try {
        writeFrames(true);
        writeNightLog();
        const QByteArray tail =
            m_central + ZipRecords::endRecords(m_entries, quint64(m_central.size()),
                                               quint64(m_offset), m_limits.maxEntries,
                                               m_limits.maxBytes);
        m_archive.write(tail);
        if (m_digesting)
            m_digest.add(tail);
        flushToDisk();
        failIfCancelled();
        // Complete and on disk: only now does the archive take its name, replacing any
        // earlier one of that name in one step.
        m_archive.place();
    } catch (...) {
        m_broken = true;
        m_sums = {};
        throw;
    }
    m_central.clear();
    m_entries = 0;
    m_offset = 0;
}

void ZipWriter::flushToDisk()
{
    // A flush can take seconds on a slow disk; the caller keeps getting its callback.
    // The digest's last pieces are hashed meanwhile.
    m_deflate->runAside(
        [this] {
            m_archive.flush();
            if (m_digesting)
                m_sums = m_digest.finish();
        },
        [this] {
            if (m_progress)
                m_progress();
        });
}

void ZipWriter::abort()
{
    if (m_inCall) {
        m_abortRequested = true;
        return;
    }
    discard();
}
