// SFTP stores written through several channels of one connection, against the asyncssh test
// server and a private OpenSSH sshd on loopback: what arrives is the file byte for byte, a
// store cut in the middle is continued from the bytes the server confirmed in order (also
// when channels wrote beyond a hole), and a server that allows one channel gets one. The
// bookkeeping of ranges and the automatic count are checked on their own first.

#include "platform/error/UserError.h"
#include "platform/ftp/FtpClient.h"
#include "platform/ftp/SshRanges.h"
#include "platform/ftp/SshStore.h"
#include "platform/ftp/SshStreamGrowth.h"
#include "tests/support/Checks.h"
#include "tests/support/FtpTestHelpers.h"
#include "tests/support/SftpServer.h"
#include "tests/support/SshdServer.h"
#include "tests/support/TestMain.h"
#include "tests/support/UploadWindow.h"
#include "upload/DMFtpData.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

using TestSupport::RandomFile;
using TestSupport::Recorder;
using TestSupport::SftpServer;
using TestSupport::SshdServer;
using WorkerWait::Clock;

namespace {

constexpr qint64 Chunk = SshStore::Chunk;

// Either server, with the client pointed at it and the folder the tests store into.
struct Server
{
    std::unique_ptr<SftpServer> asyncssh;
    std::unique_ptr<SshdServer> sshd;

    // `kind` "asyncssh" (with its fault) or "sshd" (with its MaxSessions).
    Server(const QString& kind, const QString& fault = {}, int maxSessions = 10)
    {
        if (kind == u"sshd") {
            sshd = std::make_unique<SshdServer>(SshdServer::Options{maxSessions});
            return;
        }
        SftpServer::Options options;
        options.fault = fault;
        asyncssh = std::make_unique<SftpServer>(options);
    }
    bool isRunning() const { return sshd ? sshd->isRunning() : asyncssh->isRunning(); }
    QString errorString() const { return sshd ? sshd->errorString() : asyncssh->errorString(); }
    QString dir() const { return sshd ? sshd->root() : QStringLiteral("/"); }
    QString arrived(const QString& name) const
    {
        return (sshd ? sshd->root() : asyncssh->root()) + u'/' + name;
    }
    // SFTP channels the server started so far.
    int channels() const
    {
        return sshd ? sshd->sftpChannels()
                    : int(asyncssh->log().filter(QStringLiteral("SFTP")).size());
    }
    void point(FtpClient& client) const
    {
        client.setProtocol(FtpProtocol::Sftp);
        if (sshd) {
            client.setHost(sshd->hostPort());
            client.setUsername(sshd->user());
            client.setPrivateKeyFile(sshd->keyFile());
            client.setKnownHostsFiles({sshd->knownHostsFile()});
            return;
        }
        client.setHost(asyncssh->hostPort());
        client.setUsername(asyncssh->user());
        client.setPassword(asyncssh->password());
        client.setKnownHostsFiles({asyncssh->knownHostsFile()});
    }
};

// How many chunks the cursor hands out for a file of `size` bytes.
int chunksOf(qint64 size)
{
    return int((size + Chunk - 1) / Chunk);
}

} // namespace

class TestSftpStreams : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        const QString asyncssh = SftpServer::missing();
        QVERIFY2(asyncssh.isEmpty(), qPrintable(asyncssh));
        const QString sshd = SshdServer::missing();
        QVERIFY2(sshd.isEmpty(), qPrintable(sshd));
        qunsetenv("SSH_AUTH_SOCK");
    }

    // The prefix is the first byte not confirmed, whichever channel holds it; a range that
    // follows on where its channel's range ends lengthens it instead of starting another.
    void rangesPrefix()
    {
        SshRanges ranges(100, 1000, 300);
        SshRange* a = ranges.take();
        SshRange* b = ranges.take();
        QCOMPARE(a->begin, qint64(100));
        QCOMPARE(b->begin, qint64(400));
        QCOMPARE(ranges.prefix(), qint64(100));
        // b confirmed further than a: a's hole holds the prefix back.
        ranges.confirm(*b, 300);
        ranges.confirm(*a, 50);
        QCOMPARE(ranges.prefix(), qint64(150));
        QVERIFY(!ranges.extend(*a)); // b follows a
        QVERIFY(ranges.extend(*b));  // nothing taken after b yet
        QCOMPARE(b->end, qint64(1000));
        QVERIFY(!ranges.anyLeft());
        QVERIFY(ranges.take() == nullptr);
        ranges.confirm(*a, 250);
        ranges.release(a);
        QCOMPARE(ranges.prefix(), qint64(700));
        ranges.confirm(*b, 300);
        QCOMPARE(ranges.prefix(), qint64(1000));
    }

    // Automatic: one channel more while each raises the rate by more than 15 %; a set count
    // is kept; a refusal ends the growth at the channels that work.
    void growth_data()
    {
        QTest::addColumn<int>("setting");
        QTest::addColumn<QList<int>>("rates"); // bytes per second measured with 1, 2, ...
        QTest::addColumn<int>("refusedAt");    // channels open when the server refuses; 0: never
        QTest::addColumn<int>("wanted");

        QTest::newRow("a short link: the second adds nothing")
            << 0 << QList<int>{100, 105, 200} << 0 << 2;
        QTest::newRow("a long link: grows while it pays")
            << 0 << QList<int>{100, 190, 270, 300, 310} << 0 << 4;
        QTest::newRow("never past eight")
            << 0 << QList<int>{1, 2, 4, 8, 16, 32, 64, 128, 256, 512} << 0 << 8;
        QTest::newRow("a server that stopped confirming: no more")
            << 0 << QList<int>{0, 100} << 0 << 1;
        QTest::newRow("refused at two") << 0 << QList<int>{100, 200, 400} << 2 << 2;
        QTest::newRow("set to three") << 3 << QList<int>{100} << 0 << 3;
        QTest::newRow("set beyond the most") << 40 << QList<int>{} << 0 << 16;
    }

    void growth()
    {
        QFETCH(int, setting);
        QFETCH(QList<int>, rates);
        QFETCH(int, refusedAt);
        QFETCH(int, wanted);

        SshStreamGrowth growth(setting);
        auto now = Clock::now();
        qint64 confirmed = 0;
        const auto run = [&](int ms, int rate) {
            for (int t = 0; t < ms; t += 10) {
                now += std::chrono::milliseconds(10);
                confirmed += rate / 100;
                growth.observe(now, confirmed);
            }
        };
        for (qsizetype i = 0; i < rates.size() && growth.wanted() == i + 1; ++i) {
            if (refusedAt != 0 && i + 1 > refusedAt) {
                growth.refused(refusedAt);
                break;
            }
            growth.channelReady(now, 20);
            run(1000, rates[i] * 1000);
        }
        QCOMPARE(growth.wanted(), wanted);
    }

    // Automatic on a long link with a file of many chunks: several channels from the start;
    // a short link, a small file or a set count start as before.
    void longLinkStart_data()
    {
        QTest::addColumn<int>("setting");
        QTest::addColumn<qint64>("roundTripMs");
        QTest::addColumn<qint64>("chunks");
        QTest::addColumn<int>("wanted");

        const int start = SshStreamGrowth::LongLinkStart;
        const qint64 least = start * SshStreamGrowth::LongLinkChunksEach;
        QTest::newRow("loopback, large file") << 0 << qint64(0) << qint64(100) << 1;
        QTest::newRow("short of a long link")
            << 0 << SshStreamGrowth::LongLinkMs - 1 << qint64(100) << 1;
        QTest::newRow("long link, large file")
            << 0 << SshStreamGrowth::LongLinkMs << qint64(100) << start;
        QTest::newRow("long link, just enough chunks") << 0 << qint64(600) << least << start;
        QTest::newRow("long link, a chunk too few") << 0 << qint64(600) << least - 1 << 1;
        QTest::newRow("long link, set to two") << 2 << qint64(200) << qint64(100) << 2;
    }

    void longLinkStart()
    {
        QFETCH(int, setting);
        QFETCH(qint64, roundTripMs);
        QFETCH(qint64, chunks);
        QFETCH(int, wanted);

        QCOMPARE(SshStreamGrowth(setting, roundTripMs, chunks).wanted(), wanted);
    }

    // The rate of a long link's first channels is measured once all of them write: a rate
    // measured with fewer would grow the count past them for nothing.
    void longLinkGrowsAfterAllStarted()
    {
        SshStreamGrowth growth(0, 200, 100);
        auto now = Clock::now();
        qint64 confirmed = 0;
        const auto run = [&](int rate) {
            for (int t = 0; t < 3000; t += 10) {
                now += std::chrono::milliseconds(10);
                confirmed += rate / 100;
                growth.observe(now, confirmed);
            }
        };
        for (int i = 1; i < SshStreamGrowth::LongLinkStart; ++i)
            growth.channelReady(now, 200);
        run(1000000);
        QCOMPARE(growth.wanted(), SshStreamGrowth::LongLinkStart);
        growth.channelReady(now, 200);
        run(2000000);
        QCOMPARE(growth.wanted(), SshStreamGrowth::LongLinkStart + 1);
    }

    // What arrives is the file, with progress over the whole of it, through as many channels
    // as were set and the file has chunks for.
    void storeIsIdentical_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("streams");
        QTest::addColumn<qint64>("size");

        QTest::newRow("asyncssh, four, empty file") << "asyncssh" << 4 << qint64(0);
        QTest::newRow("asyncssh, four, one byte") << "asyncssh" << 4 << qint64(1);
        QTest::newRow("asyncssh, four, one byte past a chunk")
            << "asyncssh" << 4 << qint64(Chunk + 1);
        QTest::newRow("asyncssh, four, five chunks and a bit")
            << "asyncssh" << 4 << qint64(5 * Chunk + 17);
        QTest::newRow("asyncssh, automatic") << "asyncssh" << 0 << qint64(3 * Chunk + 3);
        QTest::newRow("sshd, four, five chunks and a bit") << "sshd" << 4 << qint64(5 * Chunk + 17);
        QTest::newRow("sshd, sixteen, two chunks less a byte")
            << "sshd" << 16 << qint64(2 * Chunk - 1);
        QTest::newRow("sshd, automatic, empty file") << "sshd" << 0 << qint64(0);
    }

    void storeIsIdentical()
    {
        QFETCH(QString, server);
        QFETCH(int, streams);
        QFETCH(qint64, size);

        const Server s(server);
        QVERIFY2(s.isRunning(), qPrintable(s.errorString()));
        const QString local =
            RandomFile(m_files.filePath(QStringLiteral("S%1.zip").arg(size)), size);
        FtpClient client;
        TestSupport::ShortLimits(client);
        s.point(client);
        client.setStreams(streams);
        client.setProgressInterval(0);
        Recorder recorder;
        recorder.attach(client);
        const QString message = TestSupport::ErrorOf([&] {
            client.connectAndLogin();
            client.changeDir(s.dir());
            client.put(local, QStringLiteral("S.zip"));
            QCOMPARE(client.size(QStringLiteral("S.zip")), size);
            client.disconnect();
        });
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QCOMPARE(TestSupport::Sha256(s.arrived(QStringLiteral("S.zip"))),
                 TestSupport::Sha256(local));
        QCOMPARE(recorder.events.first(), QStringLiteral("begin %1").arg(size));
        QCOMPARE(recorder.lastCount, size);
        QCOMPARE(client.lastStoreHanded(), size);
        const int used = s.channels();
        const int most = streams == 0 ? SshStreamGrowth::AutomaticMost : streams;
        QVERIFY2(used >= 1 && used <= qMax(1, qMin(most, chunksOf(size))),
                 qPrintable(QString::number(used)));
        // A second channel starts within the first chunk's writes, long before three more
        // chunks are written.
        if (streams > 1 && chunksOf(size) >= 4)
            QVERIFY2(used >= 2, qPrintable(QString::number(used)));
    }

    // The channels a store opened serve the connection's next store: no channel is started
    // again, and both files arrive whole.
    void nextStoreReusesChannels()
    {
        const Server s(QStringLiteral("asyncssh"));
        QVERIFY2(s.isRunning(), qPrintable(s.errorString()));
        const QString first = RandomFile(m_files.filePath(QStringLiteral("F.zip")), 5 * Chunk + 1);
        const QString second = RandomFile(m_files.filePath(QStringLiteral("N.zip")), 5 * Chunk + 2);
        FtpClient client;
        TestSupport::ShortLimits(client);
        s.point(client);
        client.setStreams(3);
        int afterFirst = 0;
        const QString message = TestSupport::ErrorOf([&] {
            client.connectAndLogin();
            client.put(first, QStringLiteral("F.zip"));
            afterFirst = s.channels();
            client.put(second, QStringLiteral("N.zip"));
            client.disconnect();
        });
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QVERIFY2(afterFirst >= 2, qPrintable(QString::number(afterFirst)));
        QCOMPARE(s.channels(), afterFirst);
        QCOMPARE(TestSupport::Sha256(s.arrived(QStringLiteral("F.zip"))),
                 TestSupport::Sha256(first));
        QCOMPARE(TestSupport::Sha256(s.arrived(QStringLiteral("N.zip"))),
                 TestSupport::Sha256(second));
    }

    // A store through several channels is cut in the middle (the asyncssh server cuts the
    // connection once that many bytes arrived over all channels; sshd's processes for it are
    // killed once that many are confirmed in order). The client vouches for no more than the
    // server holds, and with several channels at work, for no more than the prefix the server
    // confirmed in order, whatever ranges lie beyond a hole: a store continued from there, as
    // the upload module continues it, makes the file whole.
    void cutThenContinue_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("cutAt");

        QTest::newRow("asyncssh") << "asyncssh" << qint64(12 * Chunk + 7) << qint64(8 * Chunk);
        QTest::newRow("sshd") << "sshd" << qint64(24 * Chunk + 7) << qint64(4 * Chunk);
    }

    void cutThenContinue()
    {
        QFETCH(QString, server);
        QFETCH(qint64, size);
        QFETCH(qint64, cutAt);

        const Server s(server, QStringLiteral("drop-once-after:%1").arg(cutAt));
        QVERIFY2(s.isRunning(), qPrintable(s.errorString()));
        const QString local = RandomFile(m_files.filePath(QStringLiteral("C.zip")), size);
        const QString name = QStringLiteral(".C.zip.part");
        FtpClient client;
        TestSupport::ShortLimits(client);
        s.point(client);
        client.setStreams(4);
        client.setProgressInterval(0);
        client.setIdleInterval(5);
        client.setWorkHandler([&s, cutAt](qint64 sent) {
            if (s.sshd && sent >= cutAt && s.sshd->sftpChannels() >= 2)
                s.sshd->cutConnections();
        });
        bool broken = false;
        try {
            client.connectAndLogin();
            client.changeDir(s.dir());
            client.put(local, name);
        } catch (const FtpTransferBroken& e) {
            broken = true;
            qInfo().noquote() << e.text();
        } catch (const UserError& e) {
            QFAIL(qPrintable(e.text()));
        }
        client.disconnect();
        QVERIFY(broken);
        QVERIFY2(s.channels() >= 2, qPrintable(QString::number(s.channels())));
        const qint64 handed = client.lastStoreHanded();
        QVERIFY2(handed >= 0 && handed < size, qPrintable(QString::number(handed)));
        // Channels that opened the file: each wrote its own ranges.
        const int writers =
            s.asyncssh ? int(s.asyncssh->log().filter(QStringLiteral("OPEN ")).size()) : 0;

        client.setWorkHandler({});
        Recorder recorder;
        recorder.attach(client);
        const QString message = TestSupport::ErrorOf([&] {
            client.connectAndLogin();
            client.changeDir(s.dir());
            const qint64 there = client.size(name);
            if (s.asyncssh) {
                QVERIFY2(writers >= 2, qPrintable(QString::number(writers)));
                QVERIFY2(handed <= there,
                         qPrintable(QStringLiteral("%1 > %2").arg(handed).arg(there)));
            }
            client.put(local, name, qMin(there, handed));
            QCOMPARE(client.size(name), size);
            client.disconnect();
        });
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QCOMPARE(TestSupport::Sha256(s.arrived(name)), TestSupport::Sha256(local));
        QCOMPARE(recorder.events.first(), QStringLiteral("begin %1").arg(size));
        QCOMPARE(recorder.lastCount, size);
    }

    // The upload module over a multi-channel store cut once: it continues on a new connection
    // from the confirmed prefix (the remote file opened without truncation), not from the
    // server's size, which may lie beyond a hole, and not from the start.
    void uploadContinuesFromPrefix()
    {
        const Server s(QStringLiteral("asyncssh"),
                       QStringLiteral("drop-once-after:%1").arg(8 * Chunk));
        QVERIFY2(s.isRunning(), qPrintable(s.errorString()));
        const QString name = QStringLiteral("M42.zip");
        QTemporaryDir local;
        const QString path = RandomFile(local.filePath(name), 12 * Chunk + 11);

        TestSupport::UploadWindow w;
        {
            TDMFtp dm(&w.form, w.uploadError, w.bar, w.panel, &w.form);
            s.point(dm.Ftp);
            dm.Ftp.setStreams(4);
            w.prepare(dm, 2);
            dm.Upload(path, QStringLiteral("/"));
        }
        QVERIFY2(w.uploadError.isEmpty(), qPrintable(w.uploadError));
        QCOMPARE(w.shown.filter(QStringLiteral("Trying again")).size(), 1);
        QCOMPARE(TestSupport::Sha256(s.arrived(name)), TestSupport::Sha256(path));
        // The second connection's first open of the part continues it: no truncation (0x10).
        const QStringList log = s.asyncssh->log();
        const qsizetype second = log.lastIndexOf(QStringLiteral("CONNECT"));
        const QStringList opens = log.mid(second).filter(QStringLiteral("OPEN /.M42.zip."));
        QVERIFY2(!opens.isEmpty(), qPrintable(log.join(u'\n')));
        const int flags = opens.first().section(u' ', -1).toInt();
        QCOMPARE(flags & 0x10, 0);
    }

    // A server that allows one channel per connection (the asyncssh server's fault, sshd's
    // MaxSessions 1) refuses the others; the store goes on through the one it has.
    void oneChannelServer_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("asyncssh") << "asyncssh";
        QTest::newRow("sshd, MaxSessions 1") << "sshd";
    }

    void oneChannelServer()
    {
        QFETCH(QString, server);
        const Server s(server, QStringLiteral("one-channel"), 1);
        QVERIFY2(s.isRunning(), qPrintable(s.errorString()));
        const qint64 size = 4 * Chunk + 9;
        const QString local = RandomFile(m_files.filePath(QStringLiteral("O.zip")), size);
        FtpClient client;
        TestSupport::ShortLimits(client);
        s.point(client);
        client.setStreams(4);
        const QString message = TestSupport::ErrorOf([&] {
            client.connectAndLogin();
            client.changeDir(s.dir());
            client.put(local, QStringLiteral("O.zip"));
            // The connection still serves the next request.
            QCOMPARE(client.size(QStringLiteral("O.zip")), size);
            client.disconnect();
        });
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QCOMPARE(TestSupport::Sha256(s.arrived(QStringLiteral("O.zip"))),
                 TestSupport::Sha256(local));
        QCOMPARE(s.channels(), 1);
        if (s.asyncssh)
            QVERIFY(!s.asyncssh->log().filter(QStringLiteral("SESSION refused")).isEmpty());
        else
            QVERIFY2(s.sshd->log().contains(QLatin1String("no more sessions")),
                     qPrintable(s.sshd->log()));
    }

private:
    QTemporaryDir m_files;
};

NEBULIFT_TEST_MAIN(TestSftpStreams)

#include "tst_sftpstreams.moc"
