#pragma once

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// Raw Deflate on all cores, the way pigz does it: the input is cut into chunks, each chunk is
// deflated on a worker thread with the previous 32 KiB as its preset dictionary and ends on a
// byte boundary (sync flush); only the last one finishes the stream. Joined in order, the
// pieces form one ordinary Deflate stream that any reader inflates, and the compressed size
// stays within a hair of a single-threaded run.
//
// Reading, writing and every notification happen on the thread that calls run(), in order;
// only the compression itself runs elsewhere. At most four chunks per worker are in flight, so
// memory does not depend on the size of the input.
//
// Two engines do the work: Intel's ISA-L, several times faster than zlib at the fast level, and
// zlib, which stands in where the build has no ISA-L. Both make ordinary Deflate; their bytes
// differ, so only the engine's own output is ever compared byte for byte.
class ParallelDeflate
{
public:
    enum class Engine
    {
        Isal,
        Zlib,
    };
    // ISA-L where the build has it, else zlib.
    static Engine defaultEngine();
    static bool available(Engine engine);
    static const char* engineName(Engine engine);

    struct Result
    {
        quint64 inBytes = 0;
        quint64 outBytes = 0;
        quint32 crc = 0; // CRC-32 of the input
    };

    // Reads up to `max` bytes into `buffer`; returns fewer only at the end of the input.
    using Reader = std::function<qint64(char* buffer, qint64 max)>;
    using Writer = std::function<void(const char* data, qint64 size)>;
    using Idle = std::function<void()>;

    // ISA-L's level and level buffer where zlib's scale asks for level 1. ISA-L's own level 1
    // packs camera frames hardly smaller than zlib's level 1 (0.1% in the packing benchmark);
    // its level 2 packs them 3.7% smaller and its level 3 4.3% smaller, and either keeps the
    // archive clearly below zip -1's. Level 2 does it for much less CPU time: measured on an
    // AMD EPYC with AVX2 (no AVX-512), the benchmark's 24 frames (193 MiB) in 1 MiB pieces took
    // 0.92 s of CPU time at level 1, 0.95 to 1.0 s at level 2 and 1.15 to 1.19 s at level 3.
    // On two cores those 0.2 s are what lets packing stay three times as fast as pigz -1 with
    // the archive's digest computed beside it. Level 0 would expand data that does not shrink.
    static constexpr int kIsalLevel = 2;
    static std::size_t isalLevelBufferSize();

    // `threads` 0 means one per core (at least two, at most eight). `level` is zlib's scale;
    // ISA-L's fast level stands for 1, and for every other level zlib does the work. An
    // engine the build lacks is replaced by zlib.
    explicit ParallelDeflate(int level = 1, qint64 chunkSize = 1 << 20, int threads = 0,
                             Engine engine = defaultEngine());
    ~ParallelDeflate();
    ParallelDeflate(const ParallelDeflate&) = delete;
    ParallelDeflate& operator=(const ParallelDeflate&) = delete;

    Engine engine() const;
    qint64 chunkSize() const;
    void setChunkSize(qint64 bytes);

    // Compresses everything `read` delivers and hands the stream to `write` in order. `idle`
    // is called after each chunk is written and, while a chunk is still being compressed,
    // every few tens of milliseconds, so the caller can keep its window alive. Exceptions
    // from the callbacks pass through; chunks still queued are dropped.
    // `expectedSize`, when known, lets a small input be cut finer so that it, too, keeps every
    // core busy; it is only a hint, the input may turn out longer or shorter.
    Result run(const Reader& read, const Writer& write, const Idle& idle, qint64 expectedSize = -1);

    // CRC-32 of `data` continued from `crc`, by the engine's own routine.
    quint32 crc32(quint32 crc, const char* data, qint64 size) const;

    // Runs `task` on a worker (a blocking flush to disk, for one) and calls `idle` on this
    // thread while it runs. Exceptions from `task` are rethrown here.
    void runAside(const std::function<void()>& task, const Idle& idle);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
