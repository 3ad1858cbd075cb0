// A store to a server that reads slowly but steadily, through a small window: the whole
// archive sits in our socket buffer at once, and only the server's acknowledgements tell how
// far it got. The counts must follow them, also when the caller asks for rare reports, and
// the store must not be cut as stalled while they move. Against the project's pyftpdlib
// server on loopback.

#include "platform/error/UserError.h"
#include "platform/ftp/FtpClient.h"
#include "tests/support/Checks.h"
#include "tests/support/FtpServer.h"
#include "tests/support/FtpTestHelpers.h"
#include "tests/support/TestMain.h"

#include <QFileInfo>
#include <QList>
#include <QTemporaryDir>

#include <algorithm>

using TestSupport::FtpServer;
using TestSupport::RandomFile;

class TestSlowReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_files.isValid()); }

    // A report interval of a minute is far beyond the store's time: before, the caller heard
    // the first count and then nothing until the end, and took the store for stalled.
    void countsFollowTheServer_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<int>("intervalMs");
        QTest::newRow("active, reports at most every minute") << true << 60000;
        QTest::newRow("passive, reports at most every minute") << false << 60000;
        QTest::newRow("active, the usual interval") << true << 50;
    }

    void countsFollowTheServer()
    {
        QFETCH(bool, active);
        QFETCH(int, intervalMs);
        FtpServer::Options options;
        options.fault = QStringLiteral("slow-read:2000000");
        FtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        // Some three seconds at the pace the small window allows: longer than the limit.
        const qint64 size = 200 * 1024;
        const QString local = RandomFile(m_files.filePath(QStringLiteral("Slow.zip")), size);
        const QString arrived = server.root() + QStringLiteral("/Slow.zip");

        FtpClient client;
        TestSupport::ShortLimits(client);
        client.setActiveMode(active);
        client.setProgressInterval(intervalMs);
        client.setHost(server.hostPort());
        client.setUsername(server.user());
        client.setPassword(server.password());
        QList<qint64> counts;
        QStringList ahead;
        client.setWorkHandler([&](qint64 count) {
            counts << count;
            // What the server holds now is at least what it had taken when the count was
            // taken, less what waits in its own receive buffer and file buffer (a few KiB
            // here); the bytes still in our socket buffer are far more.
            const qint64 there = QFileInfo(arrived).size();
            if (count > there + 64 * 1024)
                ahead << QStringLiteral("%1 with %2 on the server").arg(count).arg(there);
        });
        QString message;
        try {
            client.connectAndLogin();
            client.put(local, QStringLiteral("Slow.zip"));
        } catch (const UserError& e) {
            message = e.text();
        }
        client.disconnect();
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QCOMPARE(TestSupport::Sha256(arrived), TestSupport::Sha256(local));
        QVERIFY2(ahead.isEmpty(), qPrintable(ahead.join(u", ")));
        QVERIFY(!counts.isEmpty());
        QCOMPARE(counts.last(), size);
        QVERIFY(std::is_sorted(counts.cbegin(), counts.cend()));
        // Every count on the way, not just the first and the last.
        QVERIFY2(counts.size() >= 6, qPrintable(QString::number(counts.size())));
    }

private:
    QTemporaryDir m_files;
};

NEBULIFT_TEST_CORE_MAIN(TestSlowReader)

#include "tst_slowreader.moc"
