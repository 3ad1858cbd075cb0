#pragma once

#include "platform/ftp/FtpTransport.h"
#include "platform/ftp/WorkerWait.h"

#include <QtGlobal>

#include <atomic>

class QFile;

// Where a store stands, shared between the worker thread (which writes it) and the
// caller's thread (which reports it).
struct StoreProgress
{
    qint64 total = 0;               // the whole file, also for a continued store
    std::atomic<bool> begun{false}; // the server accepted the store or data flowed
    std::atomic<qint64> acked{0};   // file bytes the server confirmed: what reached it
    // The file's bytes before this one were handed to the connection: the most the server
    // can have received of it, from the file's start. (SFTP through several channels: the
    // bytes it confirmed in order, see FtpClient::lastStoreHanded.)
    std::atomic<qint64> handed{0};

    // Opens the local file of a store of `remoteName` and sets `total`; with `from` > 0
    // (a continued store) the file stands at that byte, which counts as reached.
    void openSource(QFile& file, const QString& localPath, const QString& remoteName, qint64 from);
};

// The notifications of one store, on the caller's thread: work begin once the store began,
// work with what reached the server at most every `progressIntervalMs` and, while it moves,
// at least every tenth of the stall limit (the final count always, also the last one of a
// store that broke off), and work end when the store is over, successful or not, if begin
// went out.
class ProgressThrottle
{
public:
    ProgressThrottle(const FtpHandlers& handlers, const FtpSettings& settings);
    // Raises work end (see above); never throws.
    ~ProgressThrottle();
    ProgressThrottle(const ProgressThrottle&) = delete;
    ProgressThrottle& operator=(const ProgressThrottle&) = delete;

    // Raises what is due for `progress`; nothing before the store began.
    void deliver(const StoreProgress& progress);
    // A store the server confirmed: begin and the final count go out even when the whole
    // file went in one slice (or had no bytes at all).
    void finish(StoreProgress& progress);

private:
    int reportIntervalMs() const;

    const FtpHandlers& m_handlers;
    const FtpSettings& m_settings;
    bool m_beginSent = false;
    qint64 m_reported = -1;
    const StoreProgress* m_last = nullptr; // outlives this object (the store's own)
    WorkerWait::Clock::time_point m_lastReport{};
};
