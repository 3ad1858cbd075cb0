#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>
#include <vector>

// SHA-256 and CRC-32 of an archive's bytes, computed on a thread of its own while the archive
// is written, so that the upload can prove what the server holds without the archive being read
// again and without the compressing threads waiting for the hash. The bytes must be added in
// file order; the writer holds back an entry's data until its header is final.
//
// SHA-256 is OpenSSL's, which uses the CPU's SHA instructions where it has them: about ten
// times QCryptographicHash's speed on the machines measured, so the hash keeps up with packing.
// CRC-32 is ISA-L's where the build has it (several times zlib's speed), else zlib's.
//
// The bytes travel in blocks of one size that the digest hands back to the next caller once
// they are hashed: an archive of hundreds of megabytes passes through the same few dozen
// blocks instead of asking the system for fresh memory for every piece (on a 117 MB archive the
// fresh pages cost nearly as much CPU time as the hash itself).
class StreamDigest
{
public:
    struct Sums
    {
        QByteArray sha256; // 32 raw bytes; empty until a digest has been finished
        quint32 crc32 = 0;
        quint64 size = 0;
        bool isValid() const { return sha256.size() == 32; }
    };

    // Bytes on their way to the hash; blocks from takeBlock() have blockSize() of capacity.
    using Piece = std::vector<char>;
    static constexpr qint64 blockSize() { return qint64(1) << 20; }

    StreamDigest();
    ~StreamDigest();
    StreamDigest(const StreamDigest&) = delete;
    StreamDigest& operator=(const StreamDigest&) = delete;

    // Begins a new digest; bytes queued for an earlier one are dropped.
    void start();
    // An empty block with blockSize() of capacity, one that was hashed already where there is
    // one. Safe to hold on to for as long as the caller likes: it is the caller's until added.
    Piece takeBlock();
    // Returns a block that is not needed after all (its bytes are not hashed).
    void giveBack(Piece block);
    // Queues the next bytes of the file. Waits only when far more is queued than hashed, so
    // memory stays bounded when the hash falls behind.
    void add(Piece piece);
    // Queues a copy of the next bytes (small ones as they are, larger ones in blocks).
    void add(const char* data, qint64 size);
    void add(const QByteArray& bytes) { add(bytes.constData(), bytes.size()); }
    // Waits until everything added is hashed and returns the sums; a blocking call.
    Sums finish();

    // The sums of one piece of memory, at once.
    static Sums of(const QByteArray& bytes);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
