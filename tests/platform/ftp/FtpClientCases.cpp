/*
 * Runs the FTP client's shared cases against a local test FTP server, adding rows only for the
 * protocols the subclass's protocols() returns, so one source serves each test program. The upload
 * rows store random files of several sizes into several folders, then read the server's log to
 * check the commands, the transfer mode and, over TLS, what went in clear. The fault rows pair a
 * server fault, an account and a folder with the step that must fail and the words its message
 * must hold. A throwaway server is built for each fault, and the shared one is used otherwise.
 * serverOptions and connectTo are where a protocol becomes server and client settings.
 */
#include "tests/platform/ftp/FtpClientCases.h"

#include "tests/support/Checks.h"
#include "tests/support/FtpTestHelpers.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <optional>

using TestSupport::FtpServer;
using TestSupport::RandomFile;
using TestSupport::Recorder;
using TestSupport::ShortLimits;
using TestSupport::SilenceLimits;

namespace {

// What went over the control connection in clear: the events a TLS server logged before
// its handshake was done ("TLS"). Everything when TLS never started.
QStringList beforeTls(const QStringList& log)
{
    // indexOf gives -1 when no "TLS" event was logged, and then the whole log comes back. For
    // {"CONNECT","AUTH TLS","TLS","USER x"}, tls is 2 and mid(0, 2) keeps the first two events.
    const qsizetype tls = log.indexOf(QStringLiteral("TLS"));
    return tls < 0 ? log : log.mid(0, tls);
}

} // namespace

// Only the two TLS flavours count; plain FTP and any other value are not TLS.
bool FtpClientCases::isTls(FtpProtocol protocol)
{
    return protocol == FtpProtocol::FtpExplicitTls || protocol == FtpProtocol::FtpImplicitTls;
}

// The options come by value, so a caller's fault setting is kept and only tls is added; plain FTP
// returns them unchanged.
FtpServer::Options FtpClientCases::serverOptions(FtpProtocol protocol, FtpServer::Options options)
{
    if (protocol == FtpProtocol::FtpExplicitTls)
        options.tls = QStringLiteral("explicit");
    else if (protocol == FtpProtocol::FtpImplicitTls)
        options.tls = QStringLiteral("implicit");
    return options;
}

// Fingerprint trust is set only for TLS, since plain FTP has no certificate to check.
void FtpClientCases::connectTo(FtpClient& client, const FtpServer& server, FtpProtocol protocol)
{
    client.setProtocol(protocol);
    client.setHost(server.hostPort());
    client.setUsername(server.user());
    client.setPassword(server.password());
    if (isTls(protocol))
        client.setTrustedFingerprints({server.fingerprint()});
}

void FtpClientCases::initTestCase()
{
    // The test server runs under FtpServer::python(), so without it every case would fail at
    // server start; this stops early with the reason instead.
    QVERIFY2(QFile::exists(FtpServer::python()), "the Debian python3 is missing");
    // m_files holds every local file the cases make; each RandomFile path is taken inside it.
    QVERIFY(m_files.isValid());
}

// Sizes are 0, 1, 70000 and 6 * 1024 * 1024 + 17 = 6291473 bytes; folders are none, relative,
// nested with a blank, and absolute.
void FtpClientCases::upload_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<bool>("active");
    QTest::addColumn<FtpProtocol>("protocol");
    const auto ftp = FtpProtocol::Ftp;
    // Plain FTP rows mix active and passive, so both the PORT and the PASV/EPSV branches of the
    // mode check below are reached.
    if (protocols().contains(ftp)) {
        QTest::newRow("empty, login folder, active") << qint64(0) << "E.zip"
                                                     << "" << true << ftp;
        QTest::newRow("one byte, passive") << qint64(1) << "B.zip"
                                           << "incoming" << false << ftp;
        QTest::newRow("blanks in name, nested folder")
            << qint64(70000) << "M42 2012-09-22 21-05.zip"
            << "incoming/astro night" << true << ftp;
        QTest::newRow("6 MB, absolute folder, active") << qint64(6 * 1024 * 1024 + 17) << "Big.zip"
                                                       << "/incoming" << true << ftp;
        QTest::newRow("6 MB, passive") << qint64(6 * 1024 * 1024 + 17) << "Big.zip"
                                       << "incoming" << false << ftp;
    }
    // TLS: active set, passive used (see FtpClient::setActiveMode).
    const auto expl = FtpProtocol::FtpExplicitTls;
    if (protocols().contains(expl)) {
        QTest::newRow("explicit TLS, empty, login folder") << qint64(0) << "E.zip"
                                                           << "" << true << expl;
        QTest::newRow("explicit TLS, blanks in name, nested folder")
            << qint64(70000) << "M42 2012-09-22 21-05.zip"
            << "incoming/astro night" << false << expl;
        QTest::newRow("explicit TLS, 6 MB, active set") << qint64(6 * 1024 * 1024 + 17) << "Big.zip"
                                                        << "incoming" << true << expl;
    }
    const auto impl = FtpProtocol::FtpImplicitTls;
    if (protocols().contains(impl)) {
        QTest::newRow("implicit TLS, one byte") << qint64(1) << "B.zip"
                                                << "incoming" << false << impl;
        QTest::newRow("implicit TLS, 6 MB, active set") << qint64(6 * 1024 * 1024 + 17) << "Big.zip"
                                                        << "/incoming" << true << impl;
    }
}

void FtpClientCases::upload()
{
    QFETCH(qint64, size);
    QFETCH(QString, name);
    QFETCH(QString, dir);
    QFETCH(bool, active);
    QFETCH(FtpProtocol, protocol);

    // The shared server comes back empty, so each row creates its folders again; one mkpath makes
    // both "incoming" and "incoming/astro night".
    const FtpServer& server = *sharedServer(protocol).ftp();
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    QDir(server.root()).mkpath(QStringLiteral("incoming/astro night"));
    const QString local = RandomFile(m_files.filePath(name), size);

    FtpClient client;
    Recorder rec;
    rec.attach(client);
    client.setActiveMode(active);
    // Progress is reported with interval 0, and checkArrived then looks for progress reaching the
    // full size.
    client.setProgressInterval(0);
    connectTo(client, server, protocol);
    // storeOrFail fails the test from inside a helper, which cannot return from this function, so
    // the check after it stops here and later checks do not pile up on a broken store.
    storeOrFail(client, dir, local, name);
    if (QTest::currentTestFailed())
        return;

    checkArrived(arrivedPath(server.root(), dir, name), local, size, rec);
    if (QTest::currentTestFailed())
        return;

    const QStringList log = server.log();
    QVERIFY(log.contains(u"TYPE I"));
    QVERIFY(log.contains(QStringLiteral("STOR ") + name));
    QCOMPARE(log.count(u"QUIT"), 1);
    // A PASS line must reach the log in its masked form only.
    QVERIFY(log.contains(QStringLiteral("PASS ******")));
    QCOMPARE(log.count(u"CONNECT"), 1); // one connection for the whole upload
    // PORT is expected only for an active plain FTP row. For the explicit TLS row "6 MB, active
    // set", active is true but isTls is true, so port is false and PASV or EPSV must appear.
    const bool port = active && !isTls(protocol);
    const QString mode = port ? QStringLiteral("PORT ") : QStringLiteral("PASV");
    const QString modeAlt = port ? QStringLiteral("PORT ") : QStringLiteral("EPSV");
    // filter matches substrings; when port is true, mode and modeAlt are both "PORT ", so the
    // count is doubled, but only greater than zero matters.
    QVERIFY2(log.filter(mode).size() + log.filter(modeAlt).size() > 0, qPrintable(log.join(u'|')));
    // An empty folder means the store happens in the login folder without any CWD.
    if (dir.isEmpty())
        QVERIFY2(log.filter(QStringLiteral("CWD")).isEmpty(), qPrintable(log.join(u'|')));
    else
        QVERIFY2(log.contains(QStringLiteral("CWD ") + dir), qPrintable(log.join(u'|')));
    if (isTls(protocol)) {
        // Nothing but the request for TLS went in clear; the data connection resumed
        // the control connection's session (the server refuses it otherwise).
        const QStringList clear = protocol == FtpProtocol::FtpExplicitTls
                                      ? QStringList{"CONNECT", "AUTH TLS"}
                                      : QStringList{"CONNECT"};
        // Explicit TLS allows exactly CONNECT and AUTH TLS before the handshake; implicit TLS
        // allows only CONNECT, so USER and PASS always came after it.
        QCOMPARE(beforeTls(log), clear);
        QVERIFY2(log.contains(u"PROT P"), qPrintable(log.join(u'|')));
        QVERIFY2(log.contains(u"DATA TLS resumed"), qPrintable(log.join(u'|')));
    }
}

// Each row names the step that must fail and the words its message must contain; checkEnding
// judges both against runSteps' outcome.
void FtpClientCases::faults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("user"); // "ro": the read-only account; "bad": wrong password
    QTest::addColumn<QString>("dir");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("step");      // step expected to fail
    QTest::addColumn<QStringList>("words"); // all must appear in the message
    QTest::addColumn<FtpProtocol>("protocol");

    // The cases every protocol must end the same way: one row per protocol, named
    // after it ("login refused, explicit TLS"); plain FTP keeps the bare name.
    const QList<QPair<FtpProtocol, QString>> named{
        {FtpProtocol::Ftp, QString()},
        {FtpProtocol::FtpExplicitTls, QStringLiteral(", explicit TLS")},
        {FtpProtocol::FtpImplicitTls, QStringLiteral(", implicit TLS")}};
    // For "login refused", this adds "login refused", "login refused, explicit TLS" and "login
    // refused, implicit TLS", each only if the program runs that protocol.
    const auto common = [&](const char* name, const QString& fault, const QString& user,
                            const QString& dir, qint64 size, const QString& step,
                            const QStringList& words) {
        for (const auto& [protocol, suffix] : named) {
            if (protocols().contains(protocol))
                QTest::newRow(qPrintable(QLatin1String(name) + suffix))
                    << fault << user << dir << size << step << words << protocol;
        }
    };
    // The user "bad" makes faults() send the password "wrong" with the normal user name.
    common("login refused", "", "bad", "", qint64(10), "login",
           {"Login to 127.0.0.1:", "refused", "530"});
    common("remote folder missing", "", "", "nowhere", qint64(10), "cwd",
           {"folder \"nowhere\"", "550"});
    common("store refused (read-only user)", "", "ro", "incoming", qint64(10), "put",
           {"Storing \"A.zip\"", "refused", "550"});
    // "closed" is not a server fault: faults() keeps the shared server and points the client at
    // FtpServer::closedPort() instead.
    common("connection refused", "closed", "", "", qint64(10), "login",
           {"Cannot connect", "refused"});
    common("dropped mid-transfer", "drop-after:300000", "", "incoming", qint64(4 * 1024 * 1024),
           "put", {"lost while storing \"A.zip\""});
    // libcurl's login ends with PWD, which goes unanswered.
    common("mute after login", "mute-after-login", "", "incoming", qint64(10), "login",
           {"stopped answering", "1 s"});
    // The same fault with a 1000-byte file and with a 64 MiB one tells the two endings apart: an
    // upload the server never confirms, and a transfer that stalls.
    common("mute during store, small file", "mute-during-stor", "", "incoming", qint64(1000), "put",
           {"did not confirm the upload of \"A.zip\""});
    common("mute during store, stalls", "mute-during-stor", "", "incoming",
           qint64(64 * 1024 * 1024), "put", {"stalled", "\"A.zip\""});
    // Plain FTP only: a failure reply during the data is read from the control
    // connection while libcurl sends, which over TLS is encrypted.
    const auto ftp = FtpProtocol::Ftp;
    // Programs without plain FTP return here, so they get only the common rows.
    if (!protocols().contains(ftp))
        return;
    // A failure reply during the data is the server's word on it: its text, not a
    // timeout, not "connection lost", and a count of what really reached the server.
    QTest::newRow("421 during store, session ended")
        << "reply-during-stor:421:200000"
        << ""
        << "incoming" << qint64(8 * 1024 * 1024) << "put"
        << QStringList{"Storing \"A.zip\"", "421 Service not available", "reached the server"}
        << ftp;
    QTest::newRow("452 during store, data dropped")
        << "reply-during-stor:452:200000"
        << ""
        << "incoming" << qint64(8 * 1024 * 1024) << "put"
        << QStringList{"Storing \"A.zip\"", "452 Requested action not taken", "reached the server"}
        << ftp;
    QTest::newRow("451 at once, small file")
        << "reply-during-stor:451:0"
        << ""
        << "incoming" << qint64(1000) << "put"
        << QStringList{"Storing \"A.zip\"", "451 Requested action aborted", "of 1000 bytes"} << ftp;
    QTest::newRow("452 after the whole small file")
        << "reply-during-stor:452:1000"
        << ""
        << "incoming" << qint64(1000) << "put"
        << QStringList{"Storing \"A.zip\"", "452 Requested action not taken"} << ftp;
}

void FtpClientCases::faults()
{
    QFETCH(QString, fault);
    QFETCH(QString, user);
    QFETCH(QString, dir);
    QFETCH(qint64, size);
    QFETCH(QString, step);
    QFETCH(QStringList, words);
    QFETCH(FtpProtocol, protocol);

    // A fault needs a server of its own; a refusal is the plain server's everyday answer.
    std::optional<FtpServer> faulty;
    // Both an empty fault and "closed" keep faulty unset, so the shared server is used.
    if (fault != u"closed" && !fault.isEmpty()) {
        FtpServer::Options options;
        options.fault = fault;
        faulty.emplace(serverOptions(protocol, options));
    }
    // faulty lives until the function returns, so this reference to its contents stays valid
    // throughout.
    const FtpServer& server = faulty ? *faulty : *sharedServer(protocol).ftp();
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    QDir(server.root()).mkpath(QStringLiteral("incoming"));
    const QString local = RandomFile(m_files.filePath(QStringLiteral("A.zip")), size);

    FtpClient client;
    Recorder rec;
    rec.attach(client);
    // Every row gets ShortLimits; the mute faults also get SilenceLimits on top.
    ShortLimits(client);
    if (fault.startsWith(u"mute"))
        SilenceLimits(client);
    connectTo(client, server, protocol);
    // connectTo has already set the server's own host, user and password, so these three calls
    // must come after it to replace them per row.
    client.setHost(fault == u"closed" ? QStringLiteral("127.0.0.1:%1").arg(FtpServer::closedPort())
                                      : server.hostPort());
    client.setUsername(user == u"ro" ? server.readOnlyUser() : server.user());
    client.setPassword(user == u"ro"    ? server.readOnlyPassword()
                       : user == u"bad" ? QStringLiteral("wrong")
                                        : server.password());

    // runSteps goes through login, folder change and store, and records which of them failed and
    // the message.
    const Outcome outcome = runSteps(client, dir, local);
    const QString& message = outcome.message;
    checkEnding(outcome, step, words, server.log(), rec);
    if (QTest::currentTestFailed())
        return;
    // Only the server's reply or the system's reason, never an unrelated note that
    // libcurl left from an earlier step.
    for (const char* note : {"inet_ntop", "errno", "getpeername", "getsockname"})
        QVERIFY2(!message.contains(QLatin1String(note)), qPrintable(message));
    // When a large store is cut by a reply, the message must not claim every byte arrived. With
    // size 8388608, it must not contain "8388608 of 8388608".
    if (fault.startsWith(u"reply-during-stor:4") && size > 1000000)
        QVERIFY2(!message.contains(QStringLiteral("%1 of %1").arg(size)), qPrintable(message));
    // A failure at login or at the folder change must leave no A.zip; only a failed store may
    // leave a partial file behind.
    QVERIFY(!QFile::exists(server.root() + QStringLiteral("/incoming/A.zip")) || step == u"put");
}

// Passive mode asks for EPSV first and falls back to PASV on a server that does not know
// it; TLS is passive whatever the setting.
void FtpClientCases::passiveFallsBackToPasv_data()
{
    QTest::addColumn<FtpProtocol>("protocol");
    QTest::addColumn<bool>("active");
    const auto row = [this](const char* name, FtpProtocol protocol, bool active) {
        if (protocols().contains(protocol))
            QTest::newRow(name) << protocol << active;
    };
    row("plain FTP, passive", FtpProtocol::Ftp, false);
    row("explicit TLS, active set", FtpProtocol::FtpExplicitTls, true);
    row("implicit TLS, passive", FtpProtocol::FtpImplicitTls, false);
}

void FtpClientCases::passiveFallsBackToPasv()
{
    QFETCH(FtpProtocol, protocol);
    QFETCH(bool, active);
    FtpServer::Options options;
    options.fault = QStringLiteral("no-epsv");
    // "no-epsv" makes the server refuse EPSV, which forces the client into the PASV fallback.
    FtpServer server(serverOptions(protocol, options));
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    const QString local = RandomFile(m_files.filePath(QStringLiteral("P.zip")), 300000);
    FtpClient client;
    ShortLimits(client);
    connectTo(client, server, protocol);
    client.setActiveMode(active);
    // Setting active mode on a TLS row still leaves the client reporting passive; the plain FTP
    // row never asks for active mode.
    QCOMPARE(client.usesActiveMode(), false);
    // Two stores run on one login, and Q.zip, the second, is the one compared, so the fallback
    // must also hold after the first transfer.
    const QString message = TestSupport::ErrorOf([&] {
        client.connectAndLogin();
        client.put(local, QStringLiteral("P.zip"));
        client.put(local, QStringLiteral("Q.zip"));
    });
    client.disconnect();
    QVERIFY2(message.isEmpty(), qPrintable(message));
    QCOMPARE(TestSupport::Sha256(server.root() + QStringLiteral("/Q.zip")),
             TestSupport::Sha256(local));
    const QStringList log = server.log();
    // EPSV must have been tried and PASV must come after it, and no active command may appear.
    const qsizetype epsv = log.indexOf(QStringLiteral("EPSV"));
    QVERIFY2(epsv >= 0 && log.indexOf(QStringLiteral("PASV")) > epsv, qPrintable(log.join(u'|')));
    QVERIFY2(log.filter(QStringLiteral("PORT")).isEmpty() &&
                 log.filter(QStringLiteral("EPRT")).isEmpty(),
             qPrintable(log.join(u'|')));
}
