#include "platform/ftp/SshRanges.h"

#include <algorithm>

SshRanges::SshRanges(qint64 from, qint64 total, qint64 chunk)
    : m_next(qMax<qint64>(0, from)), m_total(total), m_chunk(qMax<qint64>(1, chunk))
{
}

SshRange* SshRanges::take()
{
    if (!anyLeft())
        return nullptr;
    const qint64 end = qMin(m_total, m_next + m_chunk);
    m_open.push_back(SshRange{m_next, end, m_next});
    m_next = end;
    return &m_open.back();
}

bool SshRanges::extend(SshRange& range)
{
    if (range.end != m_next || !anyLeft())
        return false;
    range.end = qMin(m_total, m_next + m_chunk);
    m_next = range.end;
    return true;
}

void SshRanges::confirm(SshRange& range, qint64 bytes)
{
    range.acked = qMin(range.end, range.acked + bytes);
}

void SshRanges::release(const SshRange* range)
{
    m_open.remove_if([range](const SshRange& open) { return &open == range; });
}

qint64 SshRanges::prefix() const
{
    // Ranges are handed out in order and each is confirmed from its start: below the cursor
    // only the open ones can hold bytes not yet confirmed.
    qint64 lowest = m_next;
    for (const SshRange& open : m_open)
        lowest = std::min(lowest, open.acked < open.end ? open.acked : lowest);
    return lowest;
}
