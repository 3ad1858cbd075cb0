#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>

// SHA-256 and CRC-32 of an archive's bytes, computed on a thread of its own while the archive
// is written, so that the upload can prove what the server holds without the archive being read
// again and without the compressing threads waiting for the hash. The bytes must be added in
// file order; the writer holds back an entry's data until its header is final.
//
// SHA-256 is OpenSSL's, which uses the CPU's SHA instructions where it has them: about ten
// times QCryptographicHash's speed on the machines measured, so the hash keeps up with packing.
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

    StreamDigest();
    ~StreamDigest();
    StreamDigest(const StreamDigest&) = delete;
    StreamDigest& operator=(const StreamDigest&) = delete;

    // Begins a new digest; bytes queued for an earlier one are dropped.
    void start();
    // Queues the next bytes of the file. Waits only when far more is queued than hashed, so
    // memory stays bounded when the hash falls behind.
    void add(const QByteArray& bytes);
    // Waits until everything added is hashed and returns the sums; a blocking call.
    Sums finish();

    // The sums of one piece of memory, at once.
    static Sums of(const QByteArray& bytes);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
