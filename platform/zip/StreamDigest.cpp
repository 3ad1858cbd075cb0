#include "platform/zip/StreamDigest.h"

#include <openssl/evp.h>
#include <zlib.h>

#ifdef NEBULIFT_HAVE_ISAL
#include <isa-l/crc.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

// More than this queued and add() waits for the hash to catch up.
constexpr qint64 kMaxQueuedBytes = qint64(32) << 20;
// Hashed blocks kept for the next ones: enough for the entries of camera frames to cycle
// through, while a long archive's queue and held data go back to the system.
constexpr std::size_t kMaxSpareBlocks = 24;
// Pieces below this are copied as they are; larger ones go into blocks.
constexpr qint64 kSmallPiece = 4096;

quint32 crc32Of(quint32 crc, const char* data, std::size_t size)
{
#ifdef NEBULIFT_HAVE_ISAL
    return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(data), size);
#else
    return quint32(::crc32_z(crc, reinterpret_cast<const Bytef*>(data), size));
#endif
}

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
    void add(const char* data, std::size_t size)
    {
        EVP_DigestUpdate(m_ctx, data, size);
        m_crc = crc32Of(m_crc, data, size);
        m_size += quint64(size);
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
    std::deque<Piece> queue;
    qint64 queuedBytes = 0; // the memory the queue holds, not only its bytes
    std::vector<Piece> spare;
    bool hashing = false; // the worker holds a piece outside the queue
    bool quit = false;
    quint64 generation = 0; // start() drops what belongs to an earlier digest
    Running running;
    std::thread worker;

    void work();
    // Under the lock.
    void recycle(Piece&& piece);
};

void StreamDigest::Impl::recycle(Piece&& piece)
{
    if (qint64(piece.capacity()) != blockSize() || spare.size() >= kMaxSpareBlocks)
        return;
    piece.clear();
    spare.push_back(std::move(piece));
}

void StreamDigest::Impl::work()
{
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return quit || !queue.empty(); });
        if (quit)
            return;
        Piece piece = std::move(queue.front());
        queue.pop_front();
        const quint64 pieceGeneration = generation;
        hashing = true;
        lock.unlock();
        running.add(piece.data(), piece.size());
        lock.lock();
        hashing = false;
        queuedBytes -= qint64(piece.capacity());
        if (pieceGeneration != generation)
            running.reset(); // start() came while this piece was hashed
        recycle(std::move(piece));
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
    for (Piece& piece : d->queue) {
        d->queuedBytes -= qint64(piece.capacity());
        d->recycle(std::move(piece));
    }
    d->queue.clear();
    if (!d->hashing)
        d->running.reset();
    d->changed.notify_all();
}

StreamDigest::Piece StreamDigest::takeBlock()
{
    {
        const std::lock_guard lock(d->mutex);
        if (!d->spare.empty()) {
            Piece block = std::move(d->spare.back());
            d->spare.pop_back();
            return block;
        }
    }
    Piece block;
    block.reserve(std::size_t(blockSize()));
    return block;
}

void StreamDigest::giveBack(Piece block)
{
    const std::lock_guard lock(d->mutex);
    d->recycle(std::move(block));
}

void StreamDigest::add(Piece piece)
{
    if (piece.empty())
        return;
    std::unique_lock lock(d->mutex);
    d->changed.wait(lock, [this] { return d->queuedBytes < kMaxQueuedBytes; });
    d->queuedBytes += qint64(piece.capacity());
    d->queue.push_back(std::move(piece));
    d->changed.notify_all();
}

void StreamDigest::add(const char* data, qint64 size)
{
    if (size < kSmallPiece) {
        add(Piece(data, data + std::max<qint64>(size, 0)));
        return;
    }
    for (qint64 at = 0; at < size; at += blockSize()) {
        Piece block = takeBlock();
        block.assign(data + at, data + std::min(size, at + blockSize()));
        add(std::move(block));
    }
}

StreamDigest::Sums StreamDigest::finish()
{
    std::unique_lock lock(d->mutex);
    d->changed.wait(lock, [this] { return d->queue.empty() && !d->hashing; });
    d->spare.clear(); // nothing is kept between archives
    return d->running.result();
}

StreamDigest::Sums StreamDigest::of(const QByteArray& bytes)
{
    Running running;
    running.add(bytes.constData(), std::size_t(bytes.size()));
    return running.result();
}
