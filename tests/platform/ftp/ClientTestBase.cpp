/*
 * Gives the FTP client tests a shared base: helpers plus test cases that each run once per
 * protocol returned by protocols(), against a LoopbackServer on loopback. pointAt aims a client at
 * a server. runSteps and storeOrFail run login, change of folder and store. checkArrived and
 * checkEnding then judge the result from the file on the server, the Recorder's events and the
 * server's log. Every case has a _data companion that fills its rows through protocolRows. Most
 * cases reuse one server per protocol through sharedServer; cases that need a fault or an IPv6
 * address start their own.
 */
#include "tests/platform/ftp/ClientTestBase.h"

#include "platform/error/UserError.h"
#include "tests/support/Checks.h"
#include "tests/support/SftpServer.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using TestSupport::LoopbackServer;
using TestSupport::RandomFile;
using TestSupport::Recorder;

// The protocol is set first. SFTP servers are checked against the server's known-hosts file, and
// the other non-FTP protocols against its fingerprint. Plain FTP gets neither.
void ClientTestBase::pointAt(FtpClient& client, FtpProtocol protocol, const LoopbackServer& server)
{
    client.setProtocol(protocol);
    client.setHost(server.hostPort());
    client.setUsername(server.user());
    client.setPassword(server.password());
    if (server.isSftp())
        client.setKnownHostsFiles({server.sftp()->knownHostsFile()});
    else if (protocol != FtpProtocol::Ftp)
        client.setTrustedFingerprints({server.fingerprint()});
}

// failedStep is set before each step and cleared only once put returns. On a throw it therefore
// names the step that threw ("login", "cwd" or "put"); on success it is empty. A broken transfer
// also sets broken.
ClientTestBase::Outcome ClientTestBase::runSteps(FtpClient& client, const QString& dir,
                                                 const QString& local)
{
    Outcome outcome;
    QElapsedTimer clock;
    clock.start();
    try {
        outcome.failedStep = QStringLiteral("login");
        client.connectAndLogin();
        outcome.failedStep = QStringLiteral("cwd");
        client.changeDir(dir);
        outcome.failedStep = QStringLiteral("put");
        client.put(local, QStringLiteral("A.zip"));
        outcome.failedStep.clear();
    } catch (const FtpTransferBroken& e) {
        outcome.message = e.text();
        outcome.broken = true;
    } catch (const UserError& e) {
        outcome.message = e.text();
    }
    // The disconnect runs whether or not a step failed, and elapsed is read after it, so the
    // closing time is part of the measured time.
    client.disconnect();
    outcome.elapsed = clock.elapsed();
    qInfo().noquote() << outcome.message << QStringLiteral("(%1 ms)").arg(outcome.elapsed);
    return outcome;
}

// Looks the server up in m_servers by the protocol's name, passing a factory that builds a
// LoopbackServer for that protocol.
LoopbackServer& ClientTestBase::sharedServer(FtpProtocol protocol)
{
    return m_servers.get(TestSupport::ProtocolName(protocol),
                         [protocol] { return std::make_unique<LoopbackServer>(int(protocol)); });
}

// Any UserError fails the running test with the error's text. The disconnect is reached only when
// all three steps succeed.
void ClientTestBase::storeOrFail(FtpClient& client, const QString& dir, const QString& local,
                                 const QString& name)
{
    try {
        client.connectAndLogin();
        client.changeDir(dir);
        client.put(local, name);
        client.disconnect();
    } catch (const UserError& e) {
        QFAIL(qPrintable(e.text()));
    }
}

QString ClientTestBase::arrivedPath(const QString& root, const QString& dir, const QString& name)
{
    // dir.mid(true) drops one leading slash. For root "/srv", name "A.zip" and dir "/in" or "in",
    // the result is "/srv/in/A.zip"; an empty dir gives "/srv/A.zip".
    return root + u'/' + (dir.isEmpty() ? QString() : dir.mid(dir.startsWith(u'/')) + u'/') + name;
}

void ClientTestBase::checkArrived(const QString& arrived, const QString& local, qint64 size,
                                  const Recorder& recorder)
{
    QVERIFY2(QFile::exists(arrived), qPrintable(arrived));
    // Size and SHA-256 must both match the local file, so a store that is truncated or reordered
    // fails here.
    QCOMPARE(QFileInfo(arrived).size(), size);
    QCOMPARE(TestSupport::Sha256(arrived), TestSupport::Sha256(local));
    // begin with the size, at least one progress ending at the size, end, then the
    // disconnect notification.
    QCOMPARE(recorder.events.first(), QStringLiteral("begin %1").arg(size));
    QCOMPARE(recorder.events.mid(1), (QStringList{"work", "end", "disconnected"}));
    // lastCount equal to size shows that the last progress count reached the whole file.
    QCOMPARE(recorder.lastCount, size);
}

void ClientTestBase::checkEnding(const Outcome& outcome, const QString& step,
                                 const QStringList& words, const QStringList& serverLog,
                                 const Recorder& recorder)
{
    // Each of words must appear in the message, and the step that failed must be the one expected.
    QCOMPARE(outcome.failedStep, step);
    for (const QString& w : words)
        QVERIFY2(outcome.message.contains(w), qPrintable(outcome.message));
    // One connection at most: nothing reconnects behind the caller's back, not even to say
    // goodbye after a failure.
    QVERIFY2(serverLog.count(QStringLiteral("CONNECT")) <= 1, qPrintable(serverLog.join(u'|')));
    // Bounded: the limits are 1-3 s; a hang would sit at the libraries' minutes.
    QVERIFY2(outcome.elapsed < 20000, qPrintable(QString::number(outcome.elapsed)));
    // The caller kept running while the client waited.
    if (outcome.elapsed > 1000)
        QVERIFY2(recorder.idleCalls >= 5, qPrintable(QString::number(recorder.idleCalls)));
    // Begin and end pair up even when the store fails half-way.
    QCOMPARE(recorder.events.count(u"end"), recorder.events.filter(QStringLiteral("begin")).size());
}

void ClientTestBase::protocolRows()
{
    // One row per protocol, named by ProtocolName. Every _data function here uses it.
    QTest::addColumn<FtpProtocol>("protocol");
    for (const FtpProtocol protocol : protocols())
        QTest::newRow(qPrintable(TestSupport::ProtocolName(protocol))) << protocol;
}

void ClientTestBase::ipv6Server_data()
{
    protocolRows();
}

void ClientTestBase::ipv6Server()
{
    QFETCH(FtpProtocol, protocol);
    // A server of its own bound to ::1; hostPort must use the bracketed form "[::1]:port".
    LoopbackServer server(int(protocol), {}, QStringLiteral("::1"));
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    QVERIFY(server.hostPort().startsWith(QStringLiteral("[::1]:")));
    const qint64 size = 70000;
    const QString local = RandomFile(m_files.filePath(QStringLiteral("V6.zip")), size);
    // Both data connections of plain FTP: the server's to us (active) and ours to it.
    for (const bool active : {true, false}) {
        FtpClient client;
        Recorder recorder;
        recorder.attach(client);
        TestSupport::ShortLimits(client);
        client.setProgressInterval(0);
        client.setActiveMode(active);
        pointAt(client, protocol, server);
        const QString message = TestSupport::ErrorOf([&] {
            client.connectAndLogin();
            client.put(local, QStringLiteral("V6.zip"));
            client.disconnect();
        });
        QVERIFY2(message.isEmpty(), qPrintable(message));
        checkArrived(server.root() + QStringLiteral("/V6.zip"), local, size, recorder);
        // The file is removed so that the second pass checks a fresh arrival.
        QFile::remove(server.root() + QStringLiteral("/V6.zip"));
        // The passive pass is skipped when the first pass failed, or when the client does not
        // report active mode after asking for it.
        if (QTest::currentTestFailed() || !client.usesActiveMode())
            return;
    }
}

void ClientTestBase::continueAfterBreak_data()
{
    protocolRows();
}

void ClientTestBase::continueAfterBreak()
{
    QFETCH(FtpProtocol, protocol);
    // SFTP writes a window of several megabytes ahead: it stalls later than FTP, and may
    // hold a little less than the bytes it read when it stalled.
    const bool sftp = protocol == FtpProtocol::Sftp;
    // Worked numbers for FTP: the server stalls once after 300000 bytes, and the resume point must
    // then be at least 300000 and below the 6291461 bytes of the file. For SFTP it only needs to
    // be at least 1.
    const qint64 stallAfter = sftp ? 2000000 : 300000;
    const qint64 least = sftp ? 1 : stallAfter;
    LoopbackServer server(int(protocol), QStringLiteral("stall-once-after:%1").arg(stallAfter));
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    const qint64 size = 6 * 1024 * 1024 + 5;
    const QString name = QStringLiteral(".R.zip.part");
    const QString local = RandomFile(m_files.filePath(QStringLiteral("R.zip")), size);

    FtpClient client;
    TestSupport::ShortLimits(client);
    TestSupport::SilenceLimits(client); // the stall is waited out
    pointAt(client, protocol, server);
    bool broken = false;
    try {
        client.connectAndLogin();
        client.put(local, name);
    } catch (const FtpTransferBroken&) {
        broken = true;
    } catch (const UserError& e) {
        QFAIL(qPrintable(e.text()));
    }
    client.disconnect();
    // The first store must end in FtpTransferBroken; any other UserError fails the test.
    QVERIFY(broken);

    // A fresh Recorder, attached only for the resumed store, so its events cover only that store.
    Recorder recorder;
    recorder.attach(client);
    client.setProgressInterval(0);
    const QString message = TestSupport::ErrorOf([&] {
        client.connectAndLogin();
        QCOMPARE(client.size(QStringLiteral("nothing.zip")), FtpClient::NoSuchFile);
        // Where the store goes on: the server's end, but over SFTP never beyond what the
        // client handed over in order, whatever the server's size says (channels writing
        // side by side may have left ranges beyond a hole, up to the file's full size).
        const qint64 end = client.size(name);
        const qint64 there = sftp ? qMin(end, client.lastStoreHanded()) : end;
        QVERIFY2(there >= least && there < size, qPrintable(QString::number(there)));
        // Store from offset there. The first progress event must still report the whole file, and
        // lastCount must reach it. Over FTP the server log must show exactly one APPE for this
        // name.
        client.put(local, name, there);
        QCOMPARE(client.size(name), size);
        client.disconnect();
    });
    QVERIFY2(message.isEmpty(), qPrintable(message));
    QCOMPARE(TestSupport::Sha256(server.root() + u'/' + name), TestSupport::Sha256(local));
    // The counts run over the whole file, also for the part that was continued.
    QCOMPARE(recorder.events.first(), QStringLiteral("begin %1").arg(size));
    QCOMPARE(recorder.lastCount, size);
    if (!sftp)
        QCOMPARE(server.log().filter(QStringLiteral("APPE ") + name).size(), 1);
}

void ClientTestBase::localFileMissing_data()
{
    protocolRows();
}

void ClientTestBase::localFileMissing()
{
    QFETCH(FtpProtocol, protocol);
    LoopbackServer& server = sharedServer(protocol);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    FtpClient client;
    pointAt(client, protocol, server);
    Recorder recorder;
    recorder.attach(client);
    const QString missing = m_files.filePath(QStringLiteral("missing.zip"));
    const QString message = TestSupport::ErrorOf([&] {
        client.connectAndLogin();
        client.put(missing, QStringLiteral("missing.zip"));
    });
    client.disconnect();
    // The error must name the local path, and nothing may reach the server: no STOR in the log, no
    // file, no begin event.
    QVERIFY2(message.contains(missing), qPrintable(message));
    QVERIFY(server.log().filter(QStringLiteral("STOR")).isEmpty());
    QVERIFY(!QFile::exists(server.root() + QStringLiteral("/missing.zip")));
    QVERIFY(recorder.events.filter(QStringLiteral("begin")).isEmpty());
}

void ClientTestBase::requestFromHandler_data()
{
    protocolRows();
}

void ClientTestBase::requestFromHandler()
{
    QFETCH(FtpProtocol, protocol);
    LoopbackServer& server = sharedServer(protocol);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    const qint64 size = 3 * 1024 * 1024;
    const QString local = RandomFile(m_files.filePath(QStringLiteral("B.zip")), size);
    FtpClient client;
    pointAt(client, protocol, server);
    // The idle handler is set only after login, so it runs during put. The refusals.isEmpty()
    // guard makes it try size() only once.
    client.setIdleInterval(1);
    QStringList refusals;
    const QString message = TestSupport::ErrorOf([&] {
        client.connectAndLogin();
        // The idle handler runs only while a request does.
        client.setIdleHandler([&] {
            if (refusals.isEmpty())
                refusals << TestSupport::ErrorOf([&] { client.size(QStringLiteral("o.zip")); });
        });
        client.put(local, QStringLiteral("B.zip"));
    });
    client.disconnect();
    QVERIFY2(message.isEmpty(), qPrintable(message));
    // The nested request is refused with the busy message, and the store it interrupted still
    // arrives intact.
    QCOMPARE(refusals, QStringList{QStringLiteral("The FTP client is busy with another request.")});
    QCOMPARE(TestSupport::Sha256(server.root() + QStringLiteral("/B.zip")),
             TestSupport::Sha256(local));
}

void ClientTestBase::cancelDuringStore_data()
{
    protocolRows();
}

void ClientTestBase::cancelDuringStore()
{
    QFETCH(FtpProtocol, protocol);
    // Slow enough that the store is still running when the first count comes.
    const QString fault = protocol == FtpProtocol::Sftp ? QStringLiteral("slow-write:65536")
                                                        : QStringLiteral("slow-read:65536");
    LoopbackServer server{int(protocol), fault};
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    const QString local =
        RandomFile(m_files.filePath(QStringLiteral("C.zip")), qint64(4) * 1024 * 1024);
    FtpClient client;
    pointAt(client, protocol, server);
    // Cancels at the first count above zero. The put must then throw FtpStopped with the host and
    // port in its text.
    client.setWorkHandler([&client](qint64 sent) {
        if (sent > 0)
            client.cancel();
    });
    bool stopped = false;
    QString message;
    try {
        client.connectAndLogin();
        client.put(local, QStringLiteral("C.zip"));
    } catch (const FtpStopped& e) {
        stopped = true;
        message = e.text();
    } catch (const UserError& e) {
        message = e.text();
    }
    QVERIFY2(stopped, qPrintable(message));
    QVERIFY2(message.contains(server.hostPort()), qPrintable(message));
    QVERIFY(client.isCancelled());
    // After cancel the client stays cancelled, so a later request also throws FtpStopped. The file
    // on the server is shorter than the 4 MiB sent.
    QVERIFY_THROWS_EXCEPTION(FtpStopped, client.size(QStringLiteral("C.zip")));
    client.disconnect();
    QVERIFY(QFileInfo(arrivedPath(server.root(), QString(), QStringLiteral("C.zip"))).size() <
            QFileInfo(local).size());
}

void ClientTestBase::removeFile_data()
{
    protocolRows();
}

void ClientTestBase::removeFile()
{
    QFETCH(FtpProtocol, protocol);
    LoopbackServer& server = sharedServer(protocol);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    const QString local = RandomFile(m_files.filePath(QStringLiteral("D.zip")), 5000);
    const QString onServer = server.root() + QStringLiteral("/D.zip");
    FtpClient client;
    TestSupport::ShortLimits(client);
    pointAt(client, protocol, server);
    const QString message = TestSupport::ErrorOf([&] {
        client.connectAndLogin();
        client.put(local, QStringLiteral("D.zip"));
        QVERIFY(QFile::exists(onServer));
        // remove returns true when it deleted the file and false when the file was absent. The
        // second put re-creates D.zip so the read-only account has a file to be refused.
        QCOMPARE(client.remove(QStringLiteral("D.zip")), true);
        QVERIFY(!QFile::exists(onServer));
        QCOMPARE(client.remove(QStringLiteral("D.zip")), false);
        client.put(local, QStringLiteral("D.zip"));
        client.disconnect();
    });
    QVERIFY2(message.isEmpty(), qPrintable(message));

    // The read-only account may not remove: that is a failure, not "no such file".
    const bool sftp = server.isSftp();
    client.setUsername(sftp ? server.sftp()->readOnlyUser() : server.ftp()->readOnlyUser());
    client.setPassword(sftp ? server.sftp()->readOnlyPassword() : server.ftp()->readOnlyPassword());
    const QString refused = TestSupport::ErrorOf([&] {
        client.connectAndLogin();
        client.remove(QStringLiteral("D.zip"));
    });
    client.disconnect();
    // A refused removal throws, with the file name and "refused" in the text, and the file stays.
    QVERIFY2(refused.contains(QStringLiteral("Removing \"D.zip\"")) &&
                 refused.contains(QStringLiteral("refused")),
             qPrintable(refused));
    QVERIFY(QFile::exists(onServer));
}

void ClientTestBase::serverChecksum_data()
{
    protocolRows();
}

void ClientTestBase::serverChecksum()
{
    QFETCH(FtpProtocol, protocol);
    LoopbackServer& server = sharedServer(protocol);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    // A name with a space and a size of 70001 bytes.
    const QString local = RandomFile(m_files.filePath(QStringLiteral("H m.zip")), 70001);
    QFile file(local);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    FtpClient client;
    TestSupport::ShortLimits(client);
    pointAt(client, protocol, server);
    FtpChecksum best = FtpChecksum::None;
    QByteArray whole, prefix;
    const QString message = TestSupport::ErrorOf([&] {
        client.connectAndLogin();
        client.put(local, QStringLiteral("H m.zip"));
        best = client.bestChecksum();
        if (best != FtpChecksum::None) {
            QVERIFY(client.checksumTakesRanges());
            whole = client.checksum(QStringLiteral("H m.zip"), best);
            // Offset 0 and length 1000 must match the hash of the first 1000 bytes. Both checksums
            // are compared with QCryptographicHash::hash, which returns the raw digest.
            prefix = client.checksum(QStringLiteral("H m.zip"), best, 0, 1000);
        }
        client.disconnect();
    });
    QVERIFY2(message.isEmpty(), qPrintable(message));
    // SFTP offers no checksum and no ranges; asking for SHA-256 throws, and the text names the
    // SFTP server.
    if (server.isSftp()) {
        QCOMPARE(best, FtpChecksum::None);
        QVERIFY(!client.checksumTakesRanges());
        const QString none = TestSupport::ErrorOf(
            [&] { client.checksum(QStringLiteral("H m.zip"), FtpChecksum::Sha256); });
        QVERIFY2(none.contains(QStringLiteral("SFTP server")) &&
                     none.contains(QStringLiteral("offers no SHA-256 checksum")),
                 qPrintable(none));
        client.disconnect();
        return;
    }
    // Over FTP, SHA-256 must be the best checksum offered.
    QCOMPARE(best, FtpChecksum::Sha256);
    QCOMPARE(whole, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    QCOMPARE(prefix, QCryptographicHash::hash(bytes.left(1000), QCryptographicHash::Sha256));
    // FEAT once per connection, however many checks were asked.
    QCOMPARE(server.log().count(QStringLiteral("FEAT")), 1);
}
