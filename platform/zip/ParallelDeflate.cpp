#include "ParallelDeflate.h"

#include <zlib.h>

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

// One raw-Deflate stream per worker thread, reset for every chunk instead of being rebuilt.
class Deflater
{
public:
    explicit Deflater(int level)
    {
        std::memset(&m_s, 0, sizeof m_s);
        m_ok = deflateInit2(&m_s, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater()
    {
        if (m_ok)
            deflateEnd(&m_s);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void compress(Chunk& c)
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
                const std::size_t used = c.out.size();
                c.out.resize(used * 2);
                m_s.next_out = c.out.data() + used;
                m_s.avail_out = uInt(c.out.size() - used);
            }
        }
        c.outLen = qint64(c.out.size() - m_s.avail_out);
        c.crc = crc32(0, c.in.data(), uInt(c.inLen));
    }

private:
    z_stream m_s;
    bool m_ok = false;
};

using Job = std::function<void(Deflater&)>;

} // namespace

struct ParallelDeflate::Impl
{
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
        Deflater deflater(level);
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
            job(deflater);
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

ParallelDeflate::ParallelDeflate(int level, qint64 chunkSize, int threads) : d(new Impl)
{
    d->level = level;
    d->chunkSize = std::max<qint64>(chunkSize, 1);
    d->threadCount =
        threads > 0 ? threads : std::clamp(int(std::thread::hardware_concurrency()), 2, 8);
}

ParallelDeflate::~ParallelDeflate() = default;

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
            result.crc = quint32(crc32_combine(result.crc, c.crc, c.inLen));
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
