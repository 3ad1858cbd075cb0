#include "platform/zip/StreamDigest.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

// More than this queued and add() waits for the hash to catch up.
constexpr qint64 kMaxQueuedBytes = qint64(32) << 20;

// One running SHA-256 and CRC-32.
class Running
{
public:
    Running() : m_ctx(EVP_MD_CTX_new()) { reset(); }
    ~Running() { EVP_MD_CTX_free(m_ctx); }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    void reset()
    {
        if (m_ctx == nullptr || EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is not available");
        m_crc = quint32(::crc32_z(0, nullptr, 0));
        m_size = 0;
    }
    void add(const QByteArray& bytes)
    {
        EVP_DigestUpdate(m_ctx, bytes.constData(), size_t(bytes.size()));
        m_crc = quint32(::crc32_z(m_crc, reinterpret_cast<const Bytef*>(bytes.constData()),
                                  size_t(bytes.size())));
        m_size += quint64(bytes.size());
    }
    StreamDigest::Sums result()
    {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_ctx, out, &length);
        StreamDigest::Sums sums;
        sums.sha256 = QByteArray(reinterpret_cast<const char*>(out), int(length));
        sums.crc32 = m_crc;
        sums.size = m_size;
        reset();
        return sums;
    }

private:
    EVP_MD_CTX* m_ctx;
    quint32 m_crc = 0;
    quint64 m_size = 0;
};

} // namespace

struct StreamDigest::Impl
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QByteArray> queue;
    qint64 queuedBytes = 0;
    bool hashing = false; // the worker holds a piece outside the queue
    bool quit = false;
    quint64 generation = 0; // start() drops what belongs to an earlier digest
    Running running;
    std::thread worker;

    void work();
};

void StreamDigest::Impl::work()
{
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return quit || !queue.empty(); });
        if (quit)
            return;
        const QByteArray piece = queue.front();
        queue.pop_front();
        const quint64 pieceGeneration = generation;
        hashing = true;
        lock.unlock();
        running.add(piece);
        lock.lock();
        hashing = false;
        queuedBytes -= piece.size();
        if (pieceGeneration != generation)
            running.reset(); // start() came while this piece was hashed
        changed.notify_all();
    }
}

StreamDigest::StreamDigest() : d(std::make_unique<Impl>())
{
    d->worker = std::thread([this] { d->work(); });
}

StreamDigest::~StreamDigest()
{
    {
        const std::lock_guard lock(d->mutex);
        d->quit = true;
    }
    d->changed.notify_all();
    d->worker.join();
}

void StreamDigest::start()
{
    std::unique_lock lock(d->mutex);
    ++d->generation;
    for (const QByteArray& piece : d->queue)
        d->queuedBytes -= piece.size();
    d->queue.clear();
    if (!d->hashing)
        d->running.reset();
    d->changed.notify_all();
}

void StreamDigest::add(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    std::unique_lock lock(d->mutex);
    d->changed.wait(lock, [this] { return d->queuedBytes < kMaxQueuedBytes; });
    d->queue.push_back(bytes);
    d->queuedBytes += bytes.size();
    d->changed.notify_all();
}

StreamDigest::Sums StreamDigest::finish()
{
    std::unique_lock lock(d->mutex);
    d->changed.wait(lock, [this] { return d->queue.empty() && !d->hashing; });
    return d->running.result();
}

StreamDigest::Sums StreamDigest::of(const QByteArray& bytes)
{
    Running running;
    running.add(bytes);
    return running.result();
}
