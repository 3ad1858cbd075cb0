#pragma once

#include "platform/ftp/SshRanges.h"
#include "platform/ftp/WorkerWait.h"

#include <QByteArray>
#include <QString>
#include <libssh2.h>
#include <libssh2_sftp.h>

class QFile;

// What the channels of one store share: the session, the local file and the ranges of it
// still to write, and the remote file.
struct SshStoreJob
{
    LIBSSH2_SESSION* session = nullptr;
    QFile* file = nullptr;
    QString localPath;
    qint64 total = 0;
    SshRanges* ranges = nullptr;
    QByteArray remotePath;
};

// One SFTP channel of a store (see SshStore): the channel started on the session (unless it
// is given one that is open already), the remote file opened on it, a range of the file at a
// time written pipelined (libssh2 keeps every write of the buffer it is given in flight, as
// far as the server's channel window allows), and the file closed, which is the server's last
// word on that channel's writes. Non-blocking: each step() does what it can without waiting.
class SshChannel
{
public:
    // This much of its range a channel keeps read and unconfirmed: the server's channel window
    // (2 MiB for OpenSSH) bounds what is in flight per channel anyway, and libssh2 holds a copy
    // of it, so a channel needs a few MiB at most.
    static constexpr qint64 Window = 2 * 1024 * 1024;

    enum class State
    {
        Starting, // the SFTP channel is being started
        Opening,  // the remote file is being opened
        Writing,
        Closing,
        Closed,  // its ranges are written and the file closed
        Idle,    // started, but no bytes were left for it
        Refused, // the server refused the channel or the file on it
    };
    enum class Step
    {
        Moved,   // got somewhere: a state changed or the server confirmed bytes
        Blocked, // waits for the server
        Failed,  // see error()
    };

    // `sftp` null: the channel is started first. `openFlags`: LIBSSH2_FXF_* for the file.
    SshChannel(const SshStoreJob& job, LIBSSH2_SFTP* sftp, unsigned long openFlags);
    SshChannel(const SshChannel&) = delete;
    SshChannel& operator=(const SshChannel&) = delete;

    // Throws UserError when the local file cannot be read.
    Step step();
    void refuse() { m_state = State::Refused; }

    State state() const { return m_state; }
    // The libssh2 result of the failed call.
    int error() const { return m_error; }
    // The server's status of this channel's last request.
    unsigned long sftpStatus() const;
    LIBSSH2_SFTP* sftp() const { return m_sftp; }
    // Holds a file handle on the server (opened and not closed).
    bool holdsFile() const { return m_handle != nullptr; }
    // About one round trip: how long the file's open took.
    qint64 openMs() const { return m_openMs; }
    // The file's bytes before this one were handed to libssh2.
    qint64 handedTo() const { return m_read; }
    // Bytes confirmed since the last call.
    qint64 takeConfirmed();
    // After a failure, with the connection gone: frees the handle without a round trip (with
    // the connection alive the close would wait for the server).
    void dropFile();

private:
    Step start();
    Step open();
    Step write();
    Step close();
    Step fail(int rc);
    bool nextRange();
    void fill();
    void readMore(qint64 want);

    const SshStoreJob& m_job;
    LIBSSH2_SFTP* m_sftp;
    unsigned long m_openFlags;
    LIBSSH2_SFTP_HANDLE* m_handle = nullptr;
    State m_state;
    int m_error = 0;
    SshRange* m_range = nullptr;
    QByteArray m_buffer; // the range's bytes from the first one not yet confirmed
    qsizetype m_pos = 0; // m_buffer[m_pos] is the first byte not yet confirmed
    qint64 m_read = 0;   // the next byte of the file to read into m_buffer
    qint64 m_confirmed = 0;
    WorkerWait::Clock::time_point m_openStart{};
    qint64 m_openMs = 0;
};
