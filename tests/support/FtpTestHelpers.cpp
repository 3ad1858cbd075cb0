/*
 * Helpers for FTP client tests: files of random bytes, the row name for each protocol, short time
 * limits, and a Recorder that turns a client's notification callbacks into a list of texts a test
 * can compare.
 */
#include "tests/support/FtpTestHelpers.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTest>

namespace TestSupport {

QString RandomFile(const QString& path, qint64 size)
{
    QFile file(path);
    // When the file cannot be opened, the running test is marked failed and the path is returned
    // without having been written.
    if (!QTest::qVerify(file.open(QIODevice::WriteOnly), "file.open(QIODevice::WriteOnly)",
                        qPrintable(path), __FILE__, __LINE__))
        return path;
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    auto* rng = QRandomGenerator::global();
    // Writes in 64 KiB chunks, the last one partial, and refills the whole chunk each round:
    // 100000 bytes go out as 65536 and then 34464.
    for (qint64 left = size; left > 0;) {
        const qint64 n = qMin<qint64>(left, chunk.size());
        rng->fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
        file.write(chunk.constData(), n);
        left -= n;
    }
    return path;
}

QString ProtocolName(FtpProtocol protocol)
{
    switch (protocol) {
    case FtpProtocol::FtpExplicitTls:
        return QStringLiteral("explicit TLS");
    case FtpProtocol::FtpImplicitTls:
        return QStringLiteral("implicit TLS");
    case FtpProtocol::Sftp:
        return QStringLiteral("SFTP");
    case FtpProtocol::Ftp:
        break;
    }
    return QStringLiteral("plain FTP");
}

void ShortLimits(FtpClient& client)
{
    client.setConnectTimeout(3000);
    client.setReplyTimeout(2000);
    client.setStallTimeout(2000);
}

void SilenceLimits(FtpClient& client)
{
    client.setReplyTimeout(1000);
    client.setStallTimeout(1000);
}

void Recorder::attach(FtpClient& client)
{
    // The handlers capture this, so the Recorder has to outlive the client's notifications.
    client.setWorkBeginHandler(
        [this](qint64 total) { events << QStringLiteral("begin %1").arg(total); });
    client.setWorkHandler([this](qint64 n) {
        // A run of progress calls adds a single "work" entry, while lastCount keeps the newest
        // count: begin 10, work 3, work 7, end gives "begin 10", "work", "end" and lastCount 7.
        if (events.isEmpty() || !events.last().startsWith(u"work"))
            events << QStringLiteral("work");
        lastCount = n;
    });
    client.setWorkEndHandler([this] { events << QStringLiteral("end"); });
    client.setDisconnectedHandler([this] { events << QStringLiteral("disconnected"); });
    client.setIdleHandler([this] { ++idleCalls; });
}

} // namespace TestSupport
