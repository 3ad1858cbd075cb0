// The parts of ZipWriter that add what is not a file copied as it is: FITS frames compressed
// on the workers of its FrameQueue, entries written from memory, and the night log.

#include "platform/zip/ZipWriter.h"

#include "platform/error/UserError.h"
#include "platform/fileattr/FileAttributes.h"
#include "platform/zip/EntryName.h"
#include "platform/zip/SourceFile.h"
#include "platform/zip/ZipRecords.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace {

// The piece written at a time from memory, with a progress call after each.
constexpr qint64 kMemoryPiece = qint64(1) << 20;

} // namespace

void ZipWriter::setFitsReadBackFault(FitsFrame::ReadBackFault fault)
{
    m_frames.setReadBackFault(std::move(fault));
}

QString ZipWriter::entryText(const QString& absolute) const
{
    return EntryName::forFile(absolute, m_baseDir);
}

// Files shorter than one card cannot be FITS. The read may return fewer bytes than asked for, so
// head is cut to what came back. The rewind lets the later copy or compression start at byte 0.
bool ZipWriter::isFitsFrame(SourceFile& source) const
{
    if (source.knownSize() < FitsFrame::kCardBytes)
        return false;
    QByteArray head(FitsFrame::kCardBytes, Qt::Uninitialized);
    head.resize(source.read(head.data(), head.size()));
    source.rewind();
    return FitsFrame::looksLikeFits(head);
}

// A frame whose .fz name belongs to a file of the folder goes in as it is: two entries of one
// name would leave a reader to pick one.
bool ZipWriter::fzNameTaken(const QString& absolute) const
{
    if (!QFileInfo::exists(absolute + QStringLiteral(".fz")))
        return false;
    if (m_notice)
        m_notice(QStringLiteral("%1: added as it is, not compressed: %1.fz is in the folder too")
                     .arg(entryText(absolute)));
    return true;
}

// Writes the frames that are done; with `all`, or while more are queued than there are
// workers, waits for the oldest.
void ZipWriter::writeFrames(bool all)
{
    // Frames leave strictly from the front, so entries keep queue order. For example, with 4
    // workers and 5 frames queued, the oldest is taken even if unfinished. With 4 queued, only a
    // finished front frame leaves, unless all is set.
    while (!m_frames.isEmpty() &&
           (all || m_frames.size() > m_frames.workers() || m_frames.frontIsDone())) {
        FrameQueue::Frame frame = m_frames.takeFront([this] { notify(); });
        writeFrame(frame);
    }
}

void ZipWriter::writeFrame(FrameQueue::Frame& frame)
{
    const FrameQueue::Result result = frame.result.get();
    const QString name = entryText(frame.absolute);
    // A frame the worker did not compress becomes an ordinary entry, with the result passed along.
    if (!result.packed.compressed) {
        if (m_notice)
            m_notice(QStringLiteral("%1: added as it is, not compressed: %2")
                         .arg(name, result.packed.refusal));
        addEntry(frame.path, frame.absolute, *frame.source, &result);
        return;
    }
    const QByteArray& data = result.packed.data;
    ZipRecords::Entry entry = describeEntry(frame.path, frame.absolute, *frame.source,
                                            QStringLiteral(".fz"), data.size());
    // While the entry is written, m_pendingCentral holds the size its central record will need,
    // including Zip64 room when the archive uses Zip64. It drops to 0 once the record is appended.
    m_pendingCentral = ZipRecords::kCentralHeaderSize + entry.name.size() + entry.extra.size() +
                       (m_archiveZip64 ? ZipRecords::kCentralZip64Room : 0);
    try {
        // Stored: Deflate finds next to nothing left in a tile-compressed frame.
        writeEntryFrom(entry, data, false);
        m_central += ZipRecords::centralRecord(entry, m_limits.maxBytes);
        m_pendingCentral = 0;
        ++m_entries;
    } catch (...) {
        // On any failure the archive is cut back to where this entry began, so no partial entry
        // remains, and the error goes on.
        rollBack(qint64(entry.offset));
        throw;
    }
    // The night-log row is added only once the entry is safely recorded.
    if (m_archiveNightLog)
        m_log.addRow(name, result.cards, result.packed.originalBytes, result.sha256);
    if (m_notice)
        m_notice(FitsFrame::describe(name, result.packed));
}

// Writes the local header, then the data, either deflated or stored. It fills in crc and sizes,
// patches the header and leaves the file position at the end of the data.
void ZipWriter::writeEntryFrom(ZipRecords::Entry& entry, const QByteArray& data, bool deflate)
{
    const QByteArray header = ZipRecords::localHeader(entry);
    stopHolding();
    writeOut(header);
    // The header is kept in m_held so that restartHeld can begin again from it when the deflated
    // data is discarded.
    m_held.on = m_digesting;
    m_held.header = header;
    const qint64 dataStart = qint64(entry.offset) + header.size();
    entry.fileBytes = quint64(data.size());
    bool store = !deflate;
    if (deflate) {
        qint64 at = 0;
        const ParallelDeflate::Result result = m_deflate->run(
            [&](char* buffer, qint64 max) {
                const qint64 n = std::min(max, data.size() - at);
                std::memcpy(buffer, data.constData() + at, size_t(n));
                at += n;
                return n;
            },
            [this](const char* bytes, qint64 size) { writeOut(bytes, size); }, [this] { notify(); },
            data.size());
        entry.crc = result.crc;
        entry.packedBytes = result.outBytes;
        // Deflating that does not shrink the data is undone. For example, 100 bytes packed to 100
        // or more are cut off at dataStart and written again stored.
        if (entry.packedBytes >= entry.fileBytes) {
            m_archive.truncateTo(dataStart);
            m_offset = dataStart;
            restartHeld();
            store = true;
        }
    }
    if (store) {
        entry.crc = m_deflate->crc32(0, data.constData(), data.size());
        // Writes in 1 MiB pieces, with a progress call after each. For example, 2.5 MiB takes
        // three writes.
        for (qint64 at = 0; at < data.size(); at += kMemoryPiece) {
            writeOut(data.constData() + at, std::min(kMemoryPiece, data.size() - at));
            notify();
        }
        entry.method = ZipRecords::kMethodStored;
        // The fast-compression flag only applies to deflated entries.
        entry.flags &= quint16(~ZipRecords::kFlagFast);
        entry.packedBytes = entry.fileBytes;
    }
    patchLocalHeader(entry);
    // Seeks back to m_offset, the end of the data, so the next entry follows this one.
    m_archive.seek(m_offset);
    digestEntry(dataStart);
}

void ZipWriter::writeNightLog()
{
    if (!m_archiveNightLog)
        return;
    // A folder file of the same name has already gone in, so the log is dropped rather than making
    // two entries of one name.
    if (m_logNameTaken) {
        if (m_notice)
            m_notice(QStringLiteral("%1: the folder has a file of that name, which went in; the "
                                    "night log is not added")
                         .arg(NightLog::entryName()));
        m_log.clear();
        return;
    }
    requireRoomForEntry();
    const EntryName::Encoded name = EntryName::encode(NightLog::entryName());
    ZipRecords::Entry entry;
    entry.name = name.field;
    entry.extra = name.extra;
    // The night log is always deflated, so it starts with the fast flag. writeEntryFrom clears the
    // flag if it falls back to storing.
    entry.flags = ZipRecords::kFlagFast | name.flags;
    entry.stamp = ZipRecords::dosStamp(QDateTime::currentDateTime());
    entry.attributes = faArchive;
    entry.offset = quint64(m_offset);
    m_pendingCentral = ZipRecords::kCentralHeaderSize + entry.name.size() + entry.extra.size() +
                       (m_archiveZip64 ? ZipRecords::kCentralZip64Room : 0);
    try {
        writeEntryFrom(entry, m_log.csv(), true);
        m_central += ZipRecords::centralRecord(entry, m_limits.maxBytes);
        m_pendingCentral = 0;
        ++m_entries;
    } catch (...) {
        rollBack(qint64(entry.offset));
        throw;
    }
    // The rows are cleared only after success; a thrown error leaves them in place.
    m_log.clear();
}
