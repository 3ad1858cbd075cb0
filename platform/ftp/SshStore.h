#pragma once

#include "platform/ftp/FtpTransport.h"
#include "platform/ftp/ProgressThrottle.h"
#include "platform/ftp/SshChannel.h"
#include "platform/ftp/SshConnection.h"
#include "platform/ftp/SshRanges.h"
#include "platform/ftp/SshStreamGrowth.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

class QFile;

// One store of a local file over SFTP, on the worker thread, through one or more SFTP
// channels of the connection (see SshStreamGrowth for how many). The login's channel opens
// the remote file first (replaced, or continued at `from`); each further channel opens it for
// writing as it is, and takes chunks of the file in order from a shared cursor, so that what
// is in flight is no longer bounded by one channel's window. Progress is what the server
// confirmed in order, the bytes below the first one it has not confirmed: a store continued
// from there never leaves a hole, whatever the channels wrote beyond it.
//
// A wait without a confirmed byte is bounded by the stall limit, every other by the reply
// limit. Channels the server refuses are done without; the login's channel is the one that
// must work.
class SshStore
{
public:
    struct Target
    {
        QString localPath;
        QString remoteName;
        QByteArray remotePath;
        QString shown; // the server, as messages name it
        qint64 from = 0;
    };

    // The chunk a channel takes from the cursor at a time. A channel writes its chunk and then
    // waits for the last confirmation before it seeks to the next (libssh2 drops what is in
    // flight on a seek): a chunk that fits in one window of the server (2 MiB for OpenSSH and
    // asyncssh, with the requests' own bytes) costs one round trip, one a little larger two.
    static constexpr qint64 Chunk = 1536 * 1024;

    SshStore(SshConnection& connection, const FtpSettings& settings, QFile& file,
             StoreProgress& progress, Target target);
    ~SshStore();

    void run();

private:
    bool pass();
    bool stepChannel(SshChannel& channel);
    void failed(SshChannel& channel);
    bool finished() const;
    bool anyIn(SshChannel::State state) const;
    void report();
    void grow();
    void waitForServer();
    [[noreturn]] void expired();
    void endChannels();
    QString reached() const;
    [[noreturn]] void throwLost(const QString& why);

    SshConnection& st;
    const FtpSettings& m_settings;
    StoreProgress& m_progress;
    Target m_target;
    SshRanges m_ranges;
    SshStoreJob m_job;
    SshStreamGrowth m_growth;
    std::vector<std::unique_ptr<SshChannel>> m_channels; // the login's channel first
    SshChannel* m_owner = nullptr; // left a packet half sent: must go on before any other
    qint64 m_confirmed = 0;        // over all channels, for the growth
    int m_writers = 0;             // channels that began to write
    WorkerWait::Clock::time_point m_lastMove{};
};
