#pragma once

#include <QtGlobal>

#include <list>

// One part of a file that one SFTP channel writes: [begin, end), confirmed by the server up
// to `acked` (the channel's writes are confirmed in order).
struct SshRange
{
    qint64 begin = 0;
    qint64 end = 0;
    qint64 acked = 0;
};

// The bytes of a store, [from, total), handed out to the channels in order, a chunk at a
// time, from one cursor. Knows which of them the server confirmed in order: the bytes below
// the lowest offset not yet confirmed, which is all a broken store can vouch for, whatever
// the channels wrote beyond a hole.
class SshRanges
{
public:
    SshRanges(qint64 from, qint64 total, qint64 chunk);

    // The next chunk, or null when every byte is handed out. Valid until release().
    SshRange* take();
    // Lengthens `range` by the next chunk when that begins where it ends, so that its
    // channel writes on without a seek (always so with a single channel); false otherwise.
    bool extend(SshRange& range);
    // The server confirmed `bytes` more of `range`.
    void confirm(SshRange& range, qint64 bytes);
    // `range` is written and confirmed to its end: its channel is done with it.
    void release(const SshRange* range);
    // Whether bytes are left that no channel has taken yet.
    bool anyLeft() const { return m_next < m_total; }
    // The first byte the server has not confirmed: every byte before it is confirmed.
    qint64 prefix() const;

private:
    qint64 m_next;
    qint64 m_total;
    qint64 m_chunk;
    std::list<SshRange> m_open; // taken and not released; stable addresses
};
