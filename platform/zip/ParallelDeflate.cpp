#include "platform/zip/ParallelDeflate.h"

#include <zlib.h>

#ifdef NEBULIFT_HAVE_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Deflate looks back at most this far, so this much of the previous chunk primes the next.
constexpr qint64 kWindow = 32768;
// How often a caller waiting for a chunk gets its idle call.
constexpr auto kPulse = std::chrono::milliseconds(25);

struct Chunk
{
    std::vector<unsigned char> in;
    qint64 inLen = 0;
    std::vector<unsigned char> dict;
    bool last = false;
    std::vector<unsigned char> out;
    qint64 outLen = 0;
    uLong crc = 0;
};

quint32 chunkCrc(ParallelDeflate::Engine engine, quint32 crc, const unsigned char* data,
                 qint64 size)
{
#ifdef NEBULIFT_HAVE_ISAL
    if (engine == ParallelDeflate::Engine::Isal)
        return crc32_gzip_refl(crc, data, quint64(size));
#else
    Q_UNUSED(engine);
#endif
    while (size > 0) {
        const uInt piece = uInt(std::min<qint64>(size, 1 << 30));
        crc = quint32(::crc32(crc, data, piece));
        data += piece;
        size -= piece;
    }
    return crc;
}

// Makes room for more output when a stream runs out; returns the new free part.
std::pair<unsigned char*, std::size_t> grow(std::vector<unsigned char>& out, std::size_t used)
{
    out.resize(std::max<std::size_t>(out.size() * 2, 4096));
    return {out.data() + used, out.size() - used};
}

// One compressor per worker thread, reused for every chunk it gets.
class Deflater
{
public:
    virtual ~Deflater() = default;
    virtual void compress(Chunk& c) = 0;
};

class ZlibDeflater final : public Deflater
{
public:
    explicit ZlibDeflater(int level)
    {
        std::memset(&m_s, 0, sizeof m_s);
        m_ok = deflateInit2(&m_s, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~ZlibDeflater() override
    {
        if (m_ok)
            deflateEnd(&m_s);
    }
    ZlibDeflater(const ZlibDeflater&) = delete;
    ZlibDeflater& operator=(const ZlibDeflater&) = delete;

    void compress(Chunk& c) override
    {
        if (!m_ok)
            throw std::runtime_error("zlib could not set up a Deflate stream (out of memory)");
        deflateReset(&m_s);
        if (!c.dict.empty())
            deflateSetDictionary(&m_s, c.dict.data(), uInt(c.dict.size()));
        // A sync flush adds an empty stored block (5 bytes) to what deflateBound allows for.
        const std::size_t bound = deflateBound(&m_s, uLong(c.inLen)) + 16;
        if (c.out.size() < bound)
            c.out.resize(bound);
        m_s.next_in = c.in.data();
        m_s.avail_in = uInt(c.inLen);
        m_s.next_out = c.out.data();
        m_s.avail_out = uInt(c.out.size());
        // Every chunk but the last ends byte-aligned without closing the stream, so the
        // pieces can simply be joined.
        const int flush = c.last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            const int ret = deflate(&m_s, flush);
            if (ret == Z_STREAM_ERROR)
                throw std::runtime_error("zlib Deflate stream error");
            if (c.last ? ret == Z_STREAM_END : (m_s.avail_in == 0 && m_s.avail_out != 0))
                break;
            if (m_s.avail_out == 0) {
                const auto [next, room] = grow(c.out, c.out.size());
                m_s.next_out = next;
                m_s.avail_out = uInt(room);
            }
        }
        c.outLen = qint64(c.out.size() - m_s.avail_out);
        c.crc = chunkCrc(ParallelDeflate::Engine::Zlib, 0, c.in.data(), c.inLen);
    }

private:
    z_stream m_s;
    bool m_ok = false;
};

#ifdef NEBULIFT_HAVE_ISAL
// ISA-L at its fast level (see kIsalLevel). A chunk is primed with the previous window and ends on
// a byte boundary exactly as with zlib, so the pieces join into one stream the same way.
class IsalDeflater final : public Deflater
{
public:
    IsalDeflater() : m_levelBuffer(ParallelDeflate::isalLevelBufferSize()) {}

    void compress(Chunk& c) override
    {
        isal_deflate_init(&m_s);
        m_s.level = ParallelDeflate::kIsalLevel;
        m_s.level_buf = m_levelBuffer.data();
        m_s.level_buf_size = uint32_t(m_levelBuffer.size());
        m_s.gzip_flag = IGZIP_DEFLATE;
        if (!c.dict.empty() &&
            isal_deflate_set_dict(&m_s, c.dict.data(), uint32_t(c.dict.size())) != COMP_OK)
            throw std::runtime_error("ISA-L refused the preset dictionary");
        const std::size_t bound = std::size_t(c.inLen) + std::size_t(c.inLen) / 8 + 1024;
        if (c.out.size() < bound)
            c.out.resize(bound);
        m_s.next_in = c.in.data();
        m_s.avail_in = uint32_t(c.inLen);
        m_s.next_out = c.out.data();
        m_s.avail_out = uint32_t(c.out.size());
        m_s.end_of_stream = c.last ? 1 : 0;
        m_s.flush = c.last ? NO_FLUSH : SYNC_FLUSH;
        for (;;) {
            if (isal_deflate(&m_s) != COMP_OK)
                throw std::runtime_error("ISA-L Deflate stream error");
            // Room left over means all input went in and the flush block came out.
            const bool done = c.last ? m_s.internal_state.state == ZSTATE_END
                                     : (m_s.avail_in == 0 && m_s.avail_out != 0);
            if (done)
                break;
            if (m_s.avail_out == 0) {
                const std::size_t used = c.out.size();
                const auto [next, room] = grow(c.out, used);
                m_s.next_out = next;
                m_s.avail_out = uint32_t(room);
            }
        }
        c.outLen = qint64(c.out.size() - m_s.avail_out);
        c.crc = chunkCrc(ParallelDeflate::Engine::Isal, 0, c.in.data(), c.inLen);
    }

private:
    isal_zstream m_s{};
    std::vector<uint8_t> m_levelBuffer;
};
#endif

std::unique_ptr<Deflater> makeDeflater(ParallelDeflate::Engine engine, int level)
{
#ifdef NEBULIFT_HAVE_ISAL
    if (engine == ParallelDeflate::Engine::Isal)
        return std::make_unique<IsalDeflater>();
#else
    Q_UNUSED(engine);
#endif
    return std::make_unique<ZlibDeflater>(level);
}

using Job = std::function<void(Deflater&)>;

} // namespace

struct ParallelDeflate::Impl
{
    Engine engine;
    int level;
    qint64 chunkSize;
    int threadCount;
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;
    bool stopping = false;
    std::vector<std::shared_ptr<Chunk>> spare;

    ~Impl()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
            queue.clear();
        }
        wake.notify_all();
        for (auto& t : threads)
            t.join();
    }

    void work()
    {
        const std::unique_ptr<Deflater> deflater = makeDeflater(engine, level);
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !queue.empty(); });
                if (stopping)
                    return;
                job = std::move(queue.front());
                queue.pop_front();
            }
            job(*deflater);
        }
    }

    std::future<void> submit(std::function<void(Deflater&)> task)
    {
        if (threads.empty()) {
            for (int i = 0; i < threadCount; ++i)
                threads.emplace_back([this] { work(); });
        }
        auto promise = std::make_shared<std::promise<void>>();
        auto future = promise->get_future();
        {
            std::lock_guard lock(mutex);
            queue.emplace_back([task = std::move(task), promise](Deflater& deflater) {
                try {
                    task(deflater);
                    promise->set_value();
                } catch (...) {
                    promise->set_exception(std::current_exception());
                }
            });
        }
        wake.notify_one();
        return future;
    }

    // Drops work nobody will collect any more (after a failed read or write).
    void dropQueued()
    {
        std::lock_guard lock(mutex);
        queue.clear();
    }

    std::shared_ptr<Chunk> takeChunk()
    {
        if (spare.empty())
            return std::make_shared<Chunk>();
        auto c = std::move(spare.back());
        spare.pop_back();
        return c;
    }

    static void await(std::future<void>& future, const Idle& idle)
    {
        while (future.wait_for(kPulse) != std::future_status::ready) {
            if (!idle)
                continue;
            try {
                idle();
            } catch (...) {
                // The task may use what the caller is about to unwind: let it finish first.
                future.wait();
                throw;
            }
        }
        future.get();
    }
};

ParallelDeflate::Engine ParallelDeflate::defaultEngine()
{
    return available(Engine::Isal) ? Engine::Isal : Engine::Zlib;
}

bool ParallelDeflate::available(Engine engine)
{
#ifdef NEBULIFT_HAVE_ISAL
    return engine == Engine::Isal || engine == Engine::Zlib;
#else
    return engine == Engine::Zlib;
#endif
}

std::size_t ParallelDeflate::isalLevelBufferSize()
{
#ifdef NEBULIFT_HAVE_ISAL
    static_assert(kIsalLevel == 2, "the level buffer size below belongs to level 2");
    return ISAL_DEF_LVL2_DEFAULT;
#else
    return 0;
#endif
}

const char* ParallelDeflate::engineName(Engine engine)
{
    return engine == Engine::Isal ? "ISA-L" : "zlib";
}

ParallelDeflate::ParallelDeflate(int level, qint64 chunkSize, int threads, Engine engine)
    : d(new Impl)
{
    d->engine = available(engine) && (engine == Engine::Zlib || level == 1) ? engine : Engine::Zlib;
    d->level = level;
    d->chunkSize = std::max<qint64>(chunkSize, 1);
    d->threadCount =
        threads > 0 ? threads : std::clamp(int(std::thread::hardware_concurrency()), 2, 8);
}

ParallelDeflate::~ParallelDeflate() = default;

ParallelDeflate::Engine ParallelDeflate::engine() const
{
    return d->engine;
}

quint32 ParallelDeflate::crc32(quint32 crc, const char* data, qint64 size) const
{
    return chunkCrc(d->engine, crc, reinterpret_cast<const unsigned char*>(data), size);
}

qint64 ParallelDeflate::chunkSize() const
{
    return d->chunkSize;
}

void ParallelDeflate::setChunkSize(qint64 bytes)
{
    d->chunkSize = std::clamp<qint64>(bytes, 1, qint64(1) << 30);
}

ParallelDeflate::Result ParallelDeflate::run(const Reader& read, const Writer& write,
                                             const Idle& idle, qint64 expectedSize)
{
    // One piece per worker at least, but never so small that priming it with the previous
    // window costs more than it saves.
    qint64 chunkSize = d->chunkSize;
    if (expectedSize >= 0) {
        constexpr qint64 kStep = 64 * 1024;
        const qint64 share = (expectedSize + d->threadCount - 1) / d->threadCount;
        chunkSize = std::min(chunkSize, std::max(kStep, (share + kStep - 1) / kStep * kStep));
    }
    struct InFlight
    {
        std::shared_ptr<Chunk> chunk;
        std::future<void> done;
    };
    // Enough to keep every worker busy while the oldest chunk is still being compressed: on a
    // busy machine a worker can be held up for a while, and the others must not run dry
    // meanwhile. Eight 1 MiB chunks for two workers keep memory small all the same.
    const std::size_t maxInFlight = std::size_t(d->threadCount) * 4;
    std::deque<InFlight> inFlight;
    std::vector<unsigned char> tail; // the last kWindow bytes read so far
    Result result;
    bool ended = false;

    try {
        while (!ended || !inFlight.empty()) {
            while (!ended && inFlight.size() < maxInFlight) {
                auto c = d->takeChunk();
                if (c->in.size() < std::size_t(chunkSize))
                    c->in.resize(std::size_t(chunkSize));
                qint64 got = 0;
                while (got < chunkSize) {
                    const qint64 n =
                        read(reinterpret_cast<char*>(c->in.data()) + got, chunkSize - got);
                    if (n <= 0)
                        break;
                    got += n;
                }
                c->inLen = got;
                // A short chunk is the end; a full one is followed by at least one more,
                // which may be empty and then just closes the stream.
                c->last = got < chunkSize;
                c->dict = tail;
                if (got >= kWindow) {
                    tail.assign(c->in.begin() + (got - kWindow), c->in.begin() + got);
                } else {
                    tail.insert(tail.end(), c->in.begin(), c->in.begin() + got);
                    if (qint64(tail.size()) > kWindow)
                        tail.erase(tail.begin(), tail.end() - kWindow);
                }
                result.inBytes += quint64(got);
                ended = c->last;
                auto future = d->submit([c](Deflater& deflater) { deflater.compress(*c); });
                inFlight.push_back({std::move(c), std::move(future)});
            }

            InFlight& oldest = inFlight.front();
            Impl::await(oldest.done, idle);
            const Chunk& c = *oldest.chunk;
            write(reinterpret_cast<const char*>(c.out.data()), c.outLen);
            result.outBytes += quint64(c.outLen);
            result.crc = quint32(crc32_combine(result.crc, c.crc, z_off_t(c.inLen)));
            d->spare.push_back(std::move(oldest.chunk));
            inFlight.pop_front();
            if (idle)
                idle();
        }
    } catch (...) {
        d->dropQueued();
        throw;
    }
    return result;
}

void ParallelDeflate::runAside(const std::function<void()>& task, const Idle& idle)
{
    auto future = d->submit([task](Deflater&) { task(); });
    Impl::await(future, idle);
}
