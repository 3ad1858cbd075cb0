#include "platform/ftp/ProgressThrottle.h"

#include "platform/error/UserError.h"
#include "platform/ftp/FtpMessages.h"

#include <QFile>

using WorkerWait::Clock;

void StoreProgress::openSource(QFile& file, const QString& localPath, const QString& remoteName,
                               qint64 from)
{
    if (!file.open(QIODevice::ReadOnly))
        throw UserError(FtpText::cannotRead(localPath, file.errorString()));
    total = file.size();
    if (from <= 0)
        return;
    if (from > total || !file.seek(from))
        throw UserError(FtpText::cannotContinue(remoteName, from, localPath, total));
    acked = from;
    handed = from;
}

ProgressThrottle::ProgressThrottle(const FtpHandlers& handlers, const FtpSettings& settings)
    : m_handlers(handlers), m_settings(settings)
{
}

ProgressThrottle::~ProgressThrottle()
{
    if (!m_beginSent)
        return;
    // Runs while a failure may already be on its way up: a second exception from the
    // handler must not end the program.
    try {
        // A store that broke off between two reports: the caller learns the last count the
        // server confirmed, which is what it may continue from.
        if (m_last != nullptr && m_last->acked > m_reported && m_handlers.work)
            m_handlers.work(m_last->acked);
        if (m_handlers.workEnd)
            m_handlers.workEnd();
    } catch (...) {
    }
}

void ProgressThrottle::deliver(const StoreProgress& progress)
{
    if (!progress.begun)
        return;
    m_last = &progress;
    if (!m_beginSent) {
        m_beginSent = true;
        m_lastReport = Clock::now();
        if (m_handlers.workBegin)
            m_handlers.workBegin(progress.total);
    }
    const qint64 sent = progress.acked;
    const bool due = sent == progress.total || m_reported < 0 ||
                     WorkerWait::msSince(m_lastReport) >= reportIntervalMs();
    if (sent == m_reported || !due)
        return;
    m_reported = sent;
    m_lastReport = Clock::now();
    if (m_handlers.work)
        m_handlers.work(sent);
}

// The caller's interval, but a count that moved never waits longer than a tenth of the stall
// limit: the counts are all a caller learns of the store, and one that hears none for a while
// tells its user that nothing moved, while the store goes on moving under the limit.
int ProgressThrottle::reportIntervalMs() const
{
    return qMin(m_settings.progressIntervalMs, m_settings.stallTimeoutMs / 10);
}

void ProgressThrottle::finish(StoreProgress& progress)
{
    progress.begun = true;
    progress.acked = progress.total;
    deliver(progress);
}
