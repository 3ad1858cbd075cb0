#pragma once

#include "platform/zip/ArchiveFile.h"
#include "platform/zip/FitsFrame.h"
#include "platform/zip/FrameQueue.h"
#include "platform/zip/NightLog.h"
#include "platform/zip/ParallelDeflate.h"
#include "platform/zip/StreamDigest.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class SourceFile;
class UserError;
namespace ZipRecords {
struct Entry;
}

// Writes a standard PKWARE ZIP archive: Deflate at the engine's fast level (zlib's level 1,
// ISA-L's level 2; stored where Deflate would not shrink the file), CRC-32 and sizes in each local
// header (filled in by seeking back, no data descriptors), a central directory and an end record.
// Zip64 is off unless setZip64() turns it on: then a size, an offset or an entry count beyond the
// classic fields goes into the Zip64 records instead of being refused. Entry names go out in code
// page 437, the encoding readers assume without the UTF-8 flag; a name that code page cannot hold
// is written in UTF-8 with flag bit 11. Every name that is not plain ASCII also carries its UTF-8
// form in the Info-ZIP Unicode Path extra field, which the common readers prefer to the name
// field.
//
// The archive is written under a temporary hidden name in its folder and renamed when close()
// has completed it, so a run killed halfway never leaves a truncated file under the real name;
// create() removes such leftovers of earlier runs.
//
// Data is compressed on all cores while reading, writing and the progress callback stay on
// the calling thread, so a caller on the GUI thread can pump its events from the callback.
//
// The SHA-256 and CRC-32 of the archive file are computed while it is written (digest()), so an
// upload can be verified without reading the archive again.
//
// With FITS compression on, a FITS file (known by its first card, whatever its name) goes in as
// NAME.fz, a stored entry holding the frame tile-compressed and proved lossless (FitsFrame);
// frames are compressed on all cores while the archive is written, and keep their place among
// the entries. A frame that cannot be compressed goes in as it is, and a notice says why. With
// the night log on, close() adds night-log.csv (NightLog) with a row for every file added.
//
// Every failure throws UserError with a message that names the file concerned. An archive
// that has not been closed successfully is incomplete: abort() removes it, and so do create()
// (before it starts the next one) and the destructor.
class ZipWriter
{
public:
    // The classic ZIP fields are 16 and 32 bits wide; the values that mean "look in the Zip64
    // record" (0xFFFF entries is still allowed by the format, 0xFFFFFFFF bytes is not) are
    // never written without Zip64. Beyond these a value is refused, or with Zip64 on goes into
    // the Zip64 records. Tests lower them to reach the limits with small files.
    struct Limits
    {
        quint32 maxEntries = 0xFFFF;
        quint64 maxBytes = 0xFFFFFFFEull; // largest size or offset written
        // An entry's data is hashed only once its header is final, after the data; this much of
        // it is kept in memory until then, and the rest of a larger entry is read back.
        qint64 digestHold = qint64(16) << 20;
    };

    ZipWriter();
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    QString fileName() const { return m_fileName; }
    void setFileName(const QString& path) { m_fileName = path; }
    QString baseDir() const { return m_baseDir; }
    void setBaseDir(const QString& folder) { m_baseDir = folder; }

    // Called on the calling thread after each chunk written and, while one is still being
    // compressed, every few tens of milliseconds.
    void setProgressCallback(std::function<void()> callback) { m_progress = std::move(callback); }

    Limits limits() const { return m_limits; }
    void setLimits(const Limits& limits) { m_limits = limits; }
    // Allows Zip64 for the archives created from now on. Archives that stay within the limits
    // come out byte for byte as without it.
    bool zip64() const { return m_zip64; }
    void setZip64(bool on) { m_zip64 = on; }
    // Size of the pieces compressed in parallel; smaller pieces make tests reach many chunks.
    void setChunkSize(qint64 bytes);
    // The Deflate engine; ISA-L where the build has it. Tests and benchmarks try both.
    void setEngine(ParallelDeflate::Engine engine);
    ParallelDeflate::Engine engine() const;

    // Whether FITS frames go in tile-compressed (off unless turned on; off, the archive is byte
    // for byte as without the option), and whether close() adds the night log. Both count for
    // the archives created from now on.
    bool fitsCompression() const { return m_fitsCompression; }
    void setFitsCompression(bool on) { m_fitsCompression = on; }
    bool nightLog() const { return m_nightLogOn; }
    void setNightLog(bool on) { m_nightLogOn = on; }
    // Called on the calling thread with a line for the user about one file: a frame compressed
    // ("M42_0001.fit: 52.4 MB to 16.9 MB (Rice, lossless, verified)") or added as it is, and
    // why.
    void setNoticeCallback(std::function<void(const QString&)> callback)
    {
        m_notice = std::move(callback);
    }
    // Tests plant a fault in what the check of a compressed frame reads back.
    void setFitsReadBackFault(FitsFrame::ReadBackFault fault);

    // Starts a new, empty archive for fileName(). A file of that name is never replaced:
    // close() fails when one is there by then. An archive still open from an
    // earlier create() was never completed and is removed first.
    void create();
    // Adds the file `path` under its path relative to baseDir() ("/" separators); bytes of the
    // name that are not UTF-8 (see DecodeFileName) appear as "%" and two hex digits. A file
    // outside baseDir() is stored under its absolute path without the leading "/". A symbolic
    // link is not followed, and a file whose size or time changes while it is read (still
    // being written) throws SourceChanged. When it fails, the entry is taken back out, so the
    // archive stays as it was before the call.
    // A FITS frame to be compressed is only started here; it is written by a later call (or
    // close()), and a failure writing it comes from that call, naming the frame.
    void addFile(const QString& path);
    // Writes the central directory and the end record, flushes the file to disk and finishes
    // the digest. Does
    // nothing when no archive is open. When it fails, the archive stays open and incomplete
    // until abort(), create() or the destructor removes it.
    void close();
    // Closes and removes an archive that is open (nothing when none is). Called from the
    // progress callback, it stops the running addFile() or close(), which then throw.
    void abort();

    // Whether create() starts a digest of the archive (on unless turned off). Without it
    // nothing is held back or read back, and digest() stays invalid: the benchmark measures
    // what the digest costs this way.
    bool digestOn() const { return m_digestOn; }
    void setDigestOn(bool on) { m_digestOn = on; }

    // The sums of the archive the last close() completed; invalid after create() and until
    // close() succeeds.
    const StreamDigest::Sums& digest() const { return m_sums; }

    bool isOpen() const { return m_archive.isOpen(); }
    int entryCount() const { return int(m_entries); }

private:
    class CallGuard;

    void requireOpen() const;
    void failIfBroken() const;
    void requireRoomForEntry() const;
    void notify();
    void failIfCancelled() const;
    void flushToDisk();
    void writeOut(const char* data, qint64 size);
    void writeOut(const QByteArray& data) { writeOut(data.constData(), data.size()); }
    void rollBack(qint64 entryStart);
    void discard();
    QString limitText() const;

    ZipRecords::Entry describeEntry(const QString& path, const QString& absolute,
                                    const SourceFile& source, const QString& suffix = QString(),
                                    qint64 size = -1) const;
    void addEntry(const QString& path, const QString& absolute, SourceFile& source,
                  const FrameQueue::Result* frame);
    void writeEntryFrom(ZipRecords::Entry& entry, const QByteArray& data, bool deflate);
    bool isFitsFrame(SourceFile& source) const;
    bool fzNameTaken(const QString& absolute) const;
    void writeFrames(bool all);
    void writeFrame(FrameQueue::Frame& frame);
    void writeNightLog();
    QString entryText(const QString& absolute) const;
    void writeEntry(ZipRecords::Entry& entry, SourceFile& source, const QString& path);
    void deflateData(ZipRecords::Entry& entry, SourceFile& source, const QString& path);
    void storeData(ZipRecords::Entry& entry, SourceFile& source, const QString& path,
                   qint64 dataStart);
    qint64 readCounted(SourceFile& source, char* buffer, qint64 max, quint64& count,
                       const ZipRecords::Entry& entry, const QString& path) const;
    UserError tooLarge(const QString& path) const;
    void patchLocalHeader(const ZipRecords::Entry& entry);
    void holdForDigest(const char* data, qint64 size);
    void digestEntry(qint64 dataStart);

    // The entry being written, as the digest needs it: its header (patched with the header in
    // the file) and its data, held back in the digest's blocks until the header is final.
    struct HeldEntry
    {
        bool on = false;
        QByteArray header;
        std::vector<StreamDigest::Piece> data;
        qint64 bytes = 0;     // data seen so far
        qint64 heldBytes = 0; // of which kept in `data`
    };
    // The entry's data starts (again); its blocks go back to the digest for the next ones.
    void restartHeld();
    void stopHolding();

    QString m_fileName;
    QString m_baseDir;
    std::function<void()> m_progress;
    Limits m_limits;
    bool m_zip64 = false;
    bool m_archiveZip64 = false; // m_zip64 as it was when the open archive was created
    std::unique_ptr<ParallelDeflate> m_deflate;

    ArchiveFile m_archive;
    QByteArray m_central; // central directory, built as entries are added
    quint32 m_entries = 0;
    qint64 m_offset = 0;         // where the next local header goes
    qint64 m_pendingCentral = 0; // central record of the entry being written
    bool m_broken = false;       // an error left the file in a state that cannot be completed
    bool m_inCall = false;       // inside addFile()/close(), possibly in the progress callback
    bool m_abortRequested = false;
    bool m_digestOn = true;
    bool m_digesting = false; // the open archive's digest runs
    StreamDigest m_digest;
    StreamDigest::Sums m_sums;
    HeldEntry m_held;

    bool m_fitsCompression = false;
    bool m_nightLogOn = false;
    bool m_archiveFits = false;     // m_fitsCompression as it was when the archive was created
    bool m_archiveNightLog = false; // and m_nightLogOn
    std::function<void(const QString&)> m_notice;
    FrameQueue m_frames;
    NightLog m_log;
    bool m_logNameTaken = false; // a file of the folder went in as night-log.csv
    Sha256* m_fileSum = nullptr; // the file being deflated, for the night log
};
