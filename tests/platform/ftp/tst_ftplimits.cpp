// The FTP client's limits against a real pyftpdlib server on loopback: a store that is slow
// but moving is no stall, whatever the limits, and a server that goes mute gets one message,
// chosen by where the transfer stood.

#include "platform/error/UserError.h"
#include "platform/ftp/FtpClient.h"
#include "tests/support/Checks.h"
#include "tests/support/FtpServer.h"
#include "tests/support/FtpTestHelpers.h"
#include "tests/support/ServerPool.h"
#include "tests/support/TestMain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using TestSupport::FtpServer;
using TestSupport::RandomFile;
using TestSupport::Recorder;

class TestFtpLimits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(FtpServer::python()), "the Debian python3 is missing");
        QVERIFY(m_files.isValid());
    }

    // A server that takes the data slowly but steadily, through a small window: the bytes
    // wait in the socket buffers far longer than the limits, yet the upload must go through,
    // whatever the limits, because the server keeps acknowledging.
    void slowButMovingUpload_data()
    {
        QTest::addColumn<bool>("active");
        QTest::newRow("active") << true;
        QTest::newRow("passive") << false;
    }

    void slowButMovingUpload()
    {
        QFETCH(bool, active);
        FtpServer::Options options;
        options.fault = QStringLiteral("slow-read:20000"); // 20 KB/s
        FtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const qint64 size = 60 * 1024; // some 3 s at that pace, three times the limits
        const QString local = RandomFile(m_files.filePath(QStringLiteral("Slow.zip")), size);

        FtpClient client;
        Recorder rec;
        rec.attach(client);
        client.setActiveMode(active);
        // Limits well below the time the bytes wait in the buffers, above the gaps of TCP's
        // own window probing (the server reads ten times a second).
        const QString message =
            store(client, server, local, QStringLiteral("Slow.zip"), 1000, 1000);
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QCOMPARE(TestSupport::Sha256(server.root() + QStringLiteral("/Slow.zip")),
                 TestSupport::Sha256(local));
        QCOMPARE(rec.lastCount, size);
        QCOMPARE(rec.events.count(u"end"), 1);
    }

    // A server that goes mute during the store gets one message, chosen by where the
    // transfer stood, never by which of two equal limits happened to run out first.
    void muteServerGetsOneMessage_data()
    {
        QTest::addColumn<int>("replyMs");
        QTest::addColumn<int>("stallMs");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("expected");
        const QString confirm =
            QStringLiteral("did not confirm the upload of \"A.zip\" within %1 s.");
        for (int round = 1; round <= 3; ++round) {
            QTest::addRow("all data sent, equal limits of 1 s, round %d", round)
                << 1000 << 1000 << qint64(1000) << confirm.arg(1);
        }
        QTest::newRow("all data sent, equal limits of 2 s")
            << 2000 << 2000 << qint64(1000) << confirm.arg(2);
        QTest::newRow("all data sent, reply limit shorter")
            << 1000 << 3000 << qint64(1000) << confirm.arg(1);
        QTest::newRow("all data sent, reply limit longer")
            << 3000 << 1000 << qint64(1000) << confirm.arg(3);
        QTest::newRow("data stuck, equal limits of 1 s")
            << 1000 << 1000 << qint64(64 * 1024 * 1024) << QStringLiteral("stalled");
    }

    void muteServerGetsOneMessage()
    {
        QFETCH(int, replyMs);
        QFETCH(int, stallMs);
        QFETCH(qint64, size);
        QFETCH(QString, expected);
        // Muted is a state of the connection, not of the server: the rows share one.
        const FtpServer& server = m_servers.get(QStringLiteral("mute-during-stor"), [] {
            FtpServer::Options options;
            options.fault = QStringLiteral("mute-during-stor");
            return std::make_unique<FtpServer>(options);
        });
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const QString local = RandomFile(m_files.filePath(QStringLiteral("A.zip")), size);
        FtpClient client;
        const QString message =
            store(client, server, local, QStringLiteral("A.zip"), replyMs, stallMs);
        QVERIFY2(message.contains(expected), qPrintable(message));
        QVERIFY2(!message.contains(QStringLiteral("stopped answering")), qPrintable(message));
    }

private:
    // Points the client at the server with these limits, stores `local` as `name` and
    // disconnects; the client's message, empty when the store went through.
    static QString store(FtpClient& client, const FtpServer& server, const QString& local,
                         const QString& name, int replyMs, int stallMs)
    {
        client.setConnectTimeout(3000);
        client.setReplyTimeout(replyMs);
        client.setStallTimeout(stallMs);
        client.setHost(server.hostPort());
        client.setUsername(server.user());
        client.setPassword(server.password());
        QString message;
        try {
            client.connectAndLogin();
            client.put(local, name);
        } catch (const UserError& e) {
            message = e.text();
        }
        client.disconnect();
        return message;
    }

    QTemporaryDir m_files;
    TestSupport::ServerPool<FtpServer> m_servers;
};

NEBULIFT_TEST_CORE_MAIN(TestFtpLimits)
#include "tst_ftplimits.moc"
