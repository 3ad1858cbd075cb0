#pragma once

#include "platform/ftp/FtpClient.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

// Compares what a server holds of an archive with the archive, by reading the server's bytes
// back: the check of a store where the server has no checksum command (and over SFTP), and of
// the point a broken store goes on from. Reads throw what FtpClient::read throws
// (FtpReadRefused when the server will not hand the file out).
class ArchiveReadBack
{
public:
    // What one comparison reads: a block, at the end of a file, at its start and at each
    // sampled offset.
    static constexpr qint64 Block = 64 * 1024;
    // Sampled blocks besides the first and the last: one at an offset drawn in each of this
    // many equal stretches of the file, so that damage longer than a stretch is always met.
    static constexpr int Stretches = 16;

    // Throws UserError naming the archive when it cannot be read.
    ArchiveReadBack(FtpClient& ftp, const QString& localPath);

    // Whether the server's file ends at `end` and its last block below it (all of it when
    // shorter) is the archive's: read from there up to the file's end, whose length must be
    // exactly that.
    bool EndsAt(const QString& remoteName, qint64 end);
    // Whether the server's bytes [from, from + length) are the archive's.
    bool Matches(const QString& remoteName, qint64 from, qint64 length);
    // Whether the server's file is the archive, by samples: its end (EndsAt the archive's
    // size, always read), then its first block and a block in each stretch, each while the
    // reading so far plus one more read as long as the last one stays within `budgetMs`.
    // Stops at the first difference.
    bool Sampled(const QString& remoteName, qint64 budgetMs);
    // The bytes read from the server so far.
    qint64 BytesRead() const { return m_read; }
    qint64 ArchiveSize() const { return m_size; }

private:
    QByteArray Local(qint64 from, qint64 length);

    FtpClient& m_ftp;
    QString m_path;
    QFile m_file;
    qint64 m_size = 0;
    qint64 m_read = 0;
};
