#pragma once

#include "platform/ftp/FtpClient.h"

#include <QString>
#include <QStringList>

namespace TestSupport {

// Writes `size` random bytes to `path` (a test failure when it cannot) and returns the path.
// Random content, so that nothing on the way can pass it as compressible or sparse.
QString RandomFile(const QString& path, qint64 size);

// How a table's row names a protocol: "plain FTP", "explicit TLS", "implicit TLS", "SFTP".
QString ProtocolName(FtpProtocol protocol);

// Limits of a few seconds, so that a silent server ends a case quickly.
void ShortLimits(FtpClient& client);
// Reply and stall limits of one second, the shortest libcurl's FTP reply limit takes: for
// the cases that wait a silent server out, where the limit's length is not what is checked.
void SilenceLimits(FtpClient& client);

// Records a client's notifications in order, as one text per event: "begin <total>", one
// "work" for each run of progress calls, "end", "disconnected"; counts the idle calls.
struct Recorder
{
    QStringList events;
    qint64 lastCount = -1;
    int idleCalls = 0;

    void attach(FtpClient& client);
};

} // namespace TestSupport
