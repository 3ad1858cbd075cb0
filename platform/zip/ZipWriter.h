#pragma once

#include "platform/zip/ParallelDeflate.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <memory>

// Writes a standard PKWARE ZIP archive: Deflate at the engine's fast level (zlib's level 1,
// ISA-L's level 3; stored where Deflate would not shrink the file), CRC-32 and sizes in each local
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

    // Starts a new, empty archive for fileName(); a file of that name is replaced when the
    // archive is closed, and stays as it was until then. An archive still open from an
    // earlier create() was never completed and is removed first.
    void create();
    // Adds the file `path` under its path relative to baseDir() ("/" separators); bytes of the
    // name that are not UTF-8 (see DecodeFileName) appear as "%" and two hex digits. A file
    // outside baseDir() is stored under its absolute path without the leading "/". When it
    // fails, the entry is taken back out, so the archive stays as it was before the call.
    void addFile(const QString& path);
    // Writes the central directory and the end record and flushes the file to disk. Does
    // nothing when no archive is open. When it fails, the archive stays open and incomplete
    // until abort(), create() or the destructor removes it.
    void close();
    // Closes and removes an archive that is open (nothing when none is). Called from the
    // progress callback, it stops the running addFile() or close(), which then throw.
    void abort();

    bool isOpen() const { return m_file.isOpen(); }
    int entryCount() const { return int(m_entries); }

private:
    class CallGuard;

    void requireOpen() const;
    void failIfBroken() const;
    void notify();
    void writeAll(const char* data, qint64 size);
    void writeOut(const char* data, qint64 size);
    void startWriteBack();
    void rollBack(qint64 entryStart);
    void discard();
    QString entryName(const QString& absolutePath) const;
    QString limitText() const;

    QString m_fileName;
    QString m_baseDir;
    std::function<void()> m_progress;
    Limits m_limits;
    bool m_zip64 = false;
    bool m_archiveZip64 = false; // m_zip64 as it was when the open archive was created
    std::unique_ptr<ParallelDeflate> m_deflate;

    QFile m_file;     // the archive being written, under m_tempPath
    QString m_target; // the name it takes when complete
    QString m_tempPath;
    quint64 m_archiveDevice = 0; // identity of the file being written, to refuse adding it
    quint64 m_archiveInode = 0;
    QByteArray m_central; // central directory, built as entries are added
    quint32 m_entries = 0;
    qint64 m_offset = 0;         // where the next local header goes
    qint64 m_pendingCentral = 0; // central record of the entry being written
    qint64 m_writeBackFrom = 0;  // data before this has been handed to the disk
    bool m_broken = false;       // an error left the file in a state that cannot be completed
    bool m_inCall = false;       // inside addFile()/close(), possibly in the progress callback
    bool m_abortRequested = false;
};
