#include "upload/ArchiveReadBack.h"

#include "platform/error/UserError.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

ArchiveReadBack::ArchiveReadBack(FtpClient& ftp, const QString& localPath)
    : m_ftp(ftp), m_path(localPath), m_file(localPath)
{
    if (!m_file.open(QIODevice::ReadOnly))
        throw UserError(QStringLiteral("Cannot read the archive \"%1\" to check it: %2")
                            .arg(localPath, m_file.errorString()));
    m_size = m_file.size();
}

QByteArray ArchiveReadBack::Local(qint64 from, qint64 length)
{
    QByteArray bytes;
    if (m_file.seek(from))
        bytes = m_file.read(length);
    if (bytes.size() != length)
        throw UserError(QStringLiteral("Cannot read the archive \"%1\" to check it: %2")
                            .arg(m_path, bytes.size() < length && m_file.error() == QFile::NoError
                                             ? QStringLiteral("it became shorter")
                                             : m_file.errorString()));
    return bytes;
}

bool ArchiveReadBack::EndsAt(const QString& remoteName, qint64 end)
{
    if (end <= 0 || end > m_size)
        return false;
    const qint64 from = qMax<qint64>(0, end - Block);
    const QByteArray there = m_ftp.read(remoteName, from);
    m_read += there.size();
    return there == Local(from, end - from);
}

bool ArchiveReadBack::Matches(const QString& remoteName, qint64 from, qint64 length)
{
    if (from < 0 || length <= 0 || from + length > m_size)
        return false;
    const QByteArray there = m_ftp.read(remoteName, from, length);
    m_read += there.size();
    return there == Local(from, length);
}

bool ArchiveReadBack::Sampled(const QString& remoteName, qint64 budgetMs)
{
    QElapsedTimer clock;
    clock.start();
    if (m_size == 0)
        return m_ftp.read(remoteName, 0).isEmpty();
    if (!EndsAt(remoteName, m_size))
        return false;
    if (m_size <= Block)
        return true;
    // A further read only while it fits in the budget, taken to cost what the last one did
    // (over FTP a read that stops early costs a new login: on a long link the end may be all
    // there is time for).
    qint64 last = clock.elapsed();
    const auto read = [&](qint64 from, qint64 length) {
        const qint64 start = clock.elapsed();
        const bool same = Matches(remoteName, from, length);
        last = clock.elapsed() - start;
        return same;
    };
    const auto affordable = [&] { return clock.elapsed() + last <= budgetMs; };
    if (!affordable())
        return true;
    if (!read(0, qMin(Block, m_size - Block)))
        return false;
    // Offsets drawn anew for every upload: no fixed pattern of a server's damage can keep
    // out of their way. Only what the first and last block do not cover is sampled.
    const qint64 first = Block;
    const qint64 end = m_size - Block; // the first byte of the last block
    const qint64 stretch = (end - first + Stretches - 1) / Stretches;
    for (qint64 begin = first; begin < end && affordable(); begin += stretch) {
        const qint64 stop = qMin(end, begin + stretch);
        const qint64 length = qMin(Block, stop - begin);
        const qint64 at = begin + QRandomGenerator::global()->bounded(stop - begin - length + 1);
        if (!read(at, length))
            return false;
    }
    return true;
}
