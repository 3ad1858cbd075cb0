// Uploads over FTP with TLS and over SFTP from the settings record, against real servers on
// loopback, and what happens when the server's certificate or host key is not trusted: the
// window's question (trust once, always, cancel), a changed identity, and a run with nobody
// to ask.

#include "platform/ftp/KnownHosts.h"
#include "platform/registry/Registry.h"
#include "settings/Config.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestMain.h"
#include "upload/DMFtpData.h"
#include "upload/PeerTrust.h"
#include "upload/SessionTrust.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <memory>
#include <sys/stat.h>

using TestSupport::SftpServer;
using Server = TestSupport::LoopbackServer;

namespace {

QByteArray Noise(qsizetype bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    for (char& c : data)
        c = char(QRandomGenerator::global()->generate());
    return data;
}

struct Outcome
{
    QString error;
    int asked = 0;
    QList<FtpPeerIdentity> seen;
};

// One upload the way the window makes it: the module configured from the record, asking
// `answer` when the server is not trusted (no question at all when none is given).
Outcome Upload(TConfig& config, const QString& folder, const QString& name,
               std::optional<TrustAnswer> answer)
{
    Outcome outcome;
    QWidget window;
    QLabel panel(&window);
    QProgressBar bar(&window);
    TDMFtp ftp(&window, outcome.error, &bar, &panel, &window);
    ftp.Ftp.setConnectTimeout(10000);
    ftp.Ftp.setReplyTimeout(10000);
    PeerTrust::Configure(ftp.Ftp, config);
    if (answer) {
        ftp.AskTrust = [&outcome, answer](const FtpPeerIdentity& identity) {
            ++outcome.asked;
            outcome.seen << identity;
            return *answer;
        };
    }
    ftp.KeepTrust = [&config](const FtpPeerIdentity& identity) {
        PeerTrust::KeepForGood(config, identity);
    };
    ftp.Upload(QDir(folder).filePath(name), config.HostDir);
    return outcome;
}

} // namespace

class TestSecureUpload : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QFile::remove(TRegistry::DefaultHivePath());
        QFile::remove(KnownHosts::programFile());
    }

    void trust_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<int>("answer");
        const QList<std::pair<const char*, int>> protocols = {
            {"explicit TLS", int(FtpProtocol::FtpExplicitTls)},
            {"implicit TLS", int(FtpProtocol::FtpImplicitTls)},
            {"SFTP", int(FtpProtocol::Sftp)},
        };
        for (const auto& [name, protocol] : protocols) {
            QTest::addRow("%s, trust once", name) << protocol << int(TrustAnswer::Once);
            QTest::addRow("%s, trust always", name) << protocol << int(TrustAnswer::Always);
            QTest::addRow("%s, cancel", name) << protocol << int(TrustAnswer::Cancel);
        }
    }

    // An unknown identity is put to the window's question before any password leaves:
    // once uploads and asks again next time, always uploads and is kept (pinned in the
    // settings, or added to the program's known_hosts file), cancel sends nothing.
    void trust()
    {
        QFETCH(int, protocol);
        QFETCH(int, answer);
        Server server(protocol);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QTemporaryDir local;
        const QByteArray data = Noise(300000);
        {
            QFile file(local.filePath(QStringLiteral("M42.zip")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(data);
        }
        TConfig config;
        config.Protocol = protocol;
        config.FtpServer = server.hostPort();
        config.UserId = server.user();
        config.Password = server.password();

        const auto given = TrustAnswer(answer);
        const Outcome first = Upload(config, local.path(), QStringLiteral("M42.zip"), given);
        QCOMPARE(first.asked, 1);
        const FtpPeerIdentity& seen = first.seen.first();
        QCOMPARE(int(seen.problem), int(FtpPeerIdentity::Problem::Unknown));
        QCOMPARE(seen.fingerprint, server.fingerprint());
        QCOMPARE(int(seen.kind), int(server.isSftp() ? FtpPeerIdentity::Kind::HostKey
                                                     : FtpPeerIdentity::Kind::Certificate));
        QFile arrived(server.root() + QStringLiteral("/M42.zip"));
        if (given == TrustAnswer::Cancel) {
            QVERIFY2(first.error.contains(QStringLiteral("was not trusted")),
                     qPrintable(first.error));
            QVERIFY(!arrived.exists());
            // Not even the user name was sent (FTP's USER and PASS, SSH's AUTH).
            const QStringList log = server.log();
            const QStringList login =
                server.isSftp() ? QStringList{QStringLiteral("AUTH ")}
                                : QStringList{QStringLiteral("USER"), QStringLiteral("PASS")};
            for (const QString& command : login)
                QVERIFY2(log.filter(command).isEmpty(), qPrintable(log.join(u'\n')));
        } else {
            QVERIFY2(first.error.isEmpty(), qPrintable(first.error));
            QVERIFY(arrived.open(QIODevice::ReadOnly));
            QVERIFY(arrived.readAll() == data);
        }

        // What was trusted for good is kept where it belongs, and nothing else is.
        const QString pin = config.PinnedCertificate(
            TConfig::ServerKey(server.hostPort(), FtpClient::defaultPort(FtpProtocol(protocol))));
        QFile known(KnownHosts::programFile());
        const bool always = given == TrustAnswer::Always;
        if (server.isSftp()) {
            QCOMPARE(pin, QString());
            QCOMPARE(known.exists(), always);
            if (always) {
                QVERIFY(known.open(QIODevice::ReadOnly));
                QVERIFY(known.readAll().contains(
                    server.sftp()->hostKeyLine().section(u' ', 1, 1).toLatin1()));
                struct stat st
                {
                };
                QCOMPARE(::stat(QFile::encodeName(known.fileName()).constData(), &st), 0);
                QCOMPARE(st.st_mode & 0777, 0600u);
            }
        } else {
            QCOMPARE(pin, always ? server.fingerprint() : QString());
            QVERIFY(!known.exists());
        }

        // The next upload (a new run) asks again unless it was trusted always; without
        // anybody to ask, an unknown server is refused with its fingerprint and the way to
        // trust it.
        SessionTrust::Forget(); // a new run of the program
        const Outcome next = Upload(config, local.path(), QStringLiteral("M42.zip"), std::nullopt);
        if (always) {
            QVERIFY2(next.error.isEmpty(), qPrintable(next.error));
        } else {
            QVERIFY2(next.error.contains(server.fingerprint()) &&
                         next.error.contains(QStringLiteral("nebulift --test-connection --trust")),
                     qPrintable(next.error));
        }
    }

    void changed_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::newRow("explicit TLS") << int(FtpProtocol::FtpExplicitTls);
        QTest::newRow("implicit TLS") << int(FtpProtocol::FtpImplicitTls);
        QTest::newRow("SFTP") << int(FtpProtocol::Sftp);
    }

    // A server that shows another certificate or key than the one trusted before is
    // refused, with a question or without, whatever the answer: the warning names both
    // fingerprints, and the trusted one stays.
    void changed()
    {
        QFETCH(int, protocol);
        Server server(protocol);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        TConfig config;
        config.Protocol = protocol;
        config.FtpServer = server.hostPort();
        config.UserId = server.user();
        config.Password = server.password();
        QString trusted;
        if (server.isSftp()) {
            // The key of another server, listed for this one.
            SftpServer other;
            QVERIFY2(other.isRunning(), qPrintable(other.errorString()));
            trusted = other.hostKeyFingerprint();
            QDir().mkpath(QFileInfo(KnownHosts::programFile()).absolutePath());
            QFile known(KnownHosts::programFile());
            QVERIFY(known.open(QIODevice::WriteOnly));
            known.write(QStringLiteral("[127.0.0.1]:%1 %2\n")
                            .arg(server.sftp()->port())
                            .arg(other.hostKeyLine().section(u' ', 0, 1))
                            .toLatin1());
        } else {
            trusted = QStringLiteral("SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
            config.PinCertificate(TConfig::ServerKey(server.hostPort(),
                                                     FtpClient::defaultPort(FtpProtocol(protocol))),
                                  trusted);
        }
        QTemporaryDir local;
        QFile file(local.filePath(QStringLiteral("A.zip")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("data");
        file.close();

        for (const std::optional<TrustAnswer> answer :
             {std::optional<TrustAnswer>(TrustAnswer::Always), std::optional<TrustAnswer>()}) {
            const Outcome outcome = Upload(config, local.path(), QStringLiteral("A.zip"), answer);
            QCOMPARE(outcome.asked, answer ? 1 : 0);
            for (const QString& part : {QStringLiteral("WARNING"), QStringLiteral("has changed"),
                                        trusted, server.fingerprint()})
                QVERIFY2(outcome.error.contains(part), qPrintable(outcome.error));
            QVERIFY(!QFile::exists(server.root() + QStringLiteral("/A.zip")));
            QVERIFY2(server.loginEvents().isEmpty(), qPrintable(server.log().join(u'\n')));
        }
        if (!server.isSftp())
            QCOMPARE(config.PinnedCertificate(TConfig::ServerKey(
                         server.hostPort(), FtpClient::defaultPort(FtpProtocol(protocol)))),
                     trusted);
    }
};

NEBULIFT_TEST_MAIN(TestSecureUpload)
#include "tst_secureupload.moc"
