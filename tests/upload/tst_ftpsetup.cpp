// The FTP settings dialog: the fields the protocol uses, every field straight into the
// settings record, and "Test connection" against a real server on loopback.

#include "controls/Feedback.h"
#include "platform/ftp/KnownHosts.h"
#include "platform/registry/Registry.h"
#include "settings/Config.h"
#include "tests/support/FtpServer.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/SftpServer.h"
#include "tests/support/TestMain.h"
#include "upload/FtpSetup.h"
#include "upload/SessionTrust.h"
#include "upload/TrustDialog.h"

#include <QDir>
#include <QFile>
#include <QTimer>

using TestSupport::FtpServer;

Q_DECLARE_METATYPE(FtpProtocol)

class TestFtpSetup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QFile::remove(TRegistry::DefaultHivePath()); }

    void fieldsFollowTheProtocol_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<bool>("passiveEnabled");
        QTest::addColumn<bool>("passiveShown"); // what the box shows with PassiveMode off
        QTest::addColumn<bool>("note");         // "TLS always uses passive mode."
        QTest::addColumn<bool>("keyFields");
        QTest::newRow("FTP") << 0 << true << false << false << false;
        QTest::newRow("explicit TLS") << 1 << false << true << true << false;
        QTest::newRow("implicit TLS") << 2 << false << true << true << false;
        QTest::newRow("SFTP") << 3 << false << false << false << true;
    }

    // The protocol decides which fields count; passive mode shown as forced for TLS does
    // not change the stored choice, which plain FTP shows again.
    void fieldsFollowTheProtocol()
    {
        QFETCH(int, protocol);
        QFETCH(bool, passiveEnabled);
        QFETCH(bool, passiveShown);
        QFETCH(bool, note);
        QFETCH(bool, keyFields);
        Store(QStringLiteral("PassiveMode"), 0);
        TConfig config;
        TFtpSetupForm form(nullptr);
        form.ShowSecureSettings();
        form.CBProtocol->setCurrentIndex(protocol);
        QCOMPARE(config.Protocol, protocol);
        QCOMPARE(form.CBPassiveMode->isEnabled(), passiveEnabled);
        QCOMPARE(form.CBPassiveMode->isChecked(), passiveShown);
        QCOMPARE(!form.PassiveNoteLabel->isHidden(), note);
        if (note)
            QCOMPARE(form.PassiveNoteLabel->text(),
                     QStringLiteral("TLS always uses passive mode."));
        for (QWidget* field :
             {static_cast<QWidget*>(form.KeyFileEdit), static_cast<QWidget*>(form.KeyFileButton),
              static_cast<QWidget*>(form.PassphraseEdit),
              static_cast<QWidget*>(form.StreamsSpinEdit)})
            QCOMPARE(field->isEnabled(), keyFields);
        // Password and user stay usable for every protocol (SFTP may log in with them).
        QVERIFY(form.PasswordEdit->isEnabled() && form.UserIdEdit->isEnabled());
        QVERIFY(!config.PassiveMode);
        form.CBProtocol->setCurrentIndex(0);
        QVERIFY(!form.CBPassiveMode->isChecked() && form.CBPassiveMode->isEnabled());
    }

    // Typed values reach the record at once; Cancel undoes nothing; the passphrase shows one
    // "*" per character; the record keeps it sealed in the store.
    void fieldsGoIntoTheRecord()
    {
        Store(QStringLiteral("PassiveMode"), 0);
        auto config = std::make_unique<TConfig>();
        TFtpSetupForm form(nullptr);
        form.ShowSecureSettings();
        form.show();
        form.CBProtocol->setCurrentIndex(3);
        QTest::keyClicks(form.KeyFileEdit, QStringLiteral("/keys/id_ed25519"));
        QTest::keyClicks(form.PassphraseEdit, QStringLiteral("open sesame"));
        QCOMPARE(config->KeyFile, QStringLiteral("/keys/id_ed25519"));
        QCOMPARE(config->KeyPassphrase, QStringLiteral("open sesame"));
        QCOMPARE(form.PassphraseEdit->displayText(), QString(11, u'*'));
        QCOMPARE(form.StreamsSpinEdit->value(), 0);
        form.StreamsSpinEdit->setValue(6);
        QCOMPARE(config->Streams, 6);
        form.CBProtocol->setCurrentIndex(0);
        form.CBPassiveMode->click();
        QVERIFY(config->PassiveMode);
        form.CancelButton->click();
        QCOMPARE(config->Protocol, 0);
        form.KeyFileEdit->clear();
        QCOMPARE(config->KeyFile, QString());
        config->Save();
        config.reset();

        TConfig again;
        QVERIFY(again.PassiveMode);
        QCOMPARE(again.KeyPassphrase, QStringLiteral("open sesame"));
        TFtpSetupForm shown(nullptr);
        shown.ShowSecureSettings();
        QCOMPARE(shown.PassphraseEdit->text(), QStringLiteral("open sesame"));
        QCOMPARE(shown.StreamsSpinEdit->value(), 6);
        QCOMPARE(shown.LabelStreams->text(), QStringLiteral("Streams (0 = automatic):"));
        QVERIFY(shown.CBPassiveMode->isChecked());
    }

    // A stored protocol number this version does not know shows as FTP with the reason, and
    // stays stored until the user picks a protocol.
    void unknownProtocolIsKept()
    {
        Store(QStringLiteral("Protocol"), 7);
        TConfig config;
        TFtpSetupForm form(nullptr);
        form.ShowSecureSettings();
        QCOMPARE(form.CBProtocol->currentIndex(), 0);
        QCOMPARE(config.Protocol, 7);
        QVERIFY2(form.TestResultLabel->text().contains(QStringLiteral("plain FTP is used")),
                 qPrintable(form.TestResultLabel->text()));
        form.CBProtocol->setCurrentIndex(3);
        QCOMPARE(config.Protocol, 3);
        // The choice answers the note.
        QCOMPARE(form.TestResultLabel->text(), QString());
    }

    // A result answers the settings it was reached with: once one of those changes it goes,
    // so nobody reads the FTP answer under an SFTP choice. The remote folder is only changed
    // into after the login, so the result still tells whether the server answers.
    void changeClearsTheResult_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("protocol") << "CBProtocol" << true;
        QTest::newRow("server") << "ServerEdit" << true;
        QTest::newRow("user") << "UserIdEdit" << true;
        QTest::newRow("password") << "PasswordEdit" << true;
        QTest::newRow("key file") << "KeyFileEdit" << true;
        QTest::newRow("passphrase") << "PassphraseEdit" << true;
        QTest::newRow("remote directory") << "ServerDirEdit" << false;
    }

    void changeClearsTheResult()
    {
        QFETCH(QString, field);
        QFETCH(bool, cleared);
        TConfig config;
        config.FtpServer = QStringLiteral("127.0.0.1:%1").arg(FtpServer::closedPort());
        TFtpSetupForm form(nullptr);
        form.ShowSecureSettings();
        form.TestButton->click();
        const QString result = form.TestResultLabel->text();
        QVERIFY2(result.startsWith(QStringLiteral("Connection test failed: ")), qPrintable(result));

        if (field == QLatin1String("CBProtocol"))
            form.CBProtocol->setCurrentIndex(3);
        else
            form.findChild<QLineEdit*>(field)->setText(QStringLiteral("x"));
        QCOMPARE(form.TestResultLabel->text(), cleared ? QString() : result);
        QCOMPARE(form.TestResultLabel->toolTip(), cleared ? QString() : result);
    }

    void testConnection_data()
    {
        QTest::addColumn<int>("protocol");   // as stored; the server speaks the one it means
        QTest::addColumn<QString>("server"); // "" the test server, "closed", or a text
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("hostDir");
        QTest::addColumn<QString>("fault");     // of the test server
        QTest::addColumn<QString>("trust");     // "" its identity trusted before, "changed"
        QTest::addColumn<QStringList>("words"); // all in the result, in order
        QTest::addColumn<QString>("absent");    // not in the result

        const QStringList names = {"FTP", "FTP with explicit TLS", "FTP with implicit TLS", "SFTP"};
        const QString fail = QStringLiteral("Connection test failed: ");
        for (int protocol = 0; protocol < names.size(); ++protocol) {
            const QByteArray name = names.at(protocol).toUtf8();
            const QString clear = QStringLiteral("unprotected");
            QTest::addRow("%s: works", name.constData())
                << protocol << ""
                << "secret"
                << "incoming"
                << ""
                << ""
                << QStringList{"Connected to 127.0.0.1:",
                               "with " + names.at(protocol),
                               "logged in as nebulift",
                               "changed to \"incoming\"",
                               protocol == 3 ? "over the SSH connection"
                                             : "over a data connection in passive mode",
                               "the settings work"}
                << (protocol == 0 ? QString() : clear);
            QTest::addRow("%s: login refused", name.constData())
                << protocol << ""
                << "wrong"
                << "incoming"
                << ""
                << "" << QStringList{fail, "refused"} << "the settings work";
            QTest::addRow("%s: remote folder missing", name.constData())
                << protocol << ""
                << "secret"
                << "missing"
                << ""
                << "" << QStringList{fail, "\"missing\""} << "the settings work";
            QTest::addRow("%s: server silent after login", name.constData())
                << protocol << ""
                << "secret"
                << "incoming"
                << "mute-after-login"
                << "" << QStringList{fail, "stopped answering"} << "the settings work";
        }
        QTest::newRow("FTP: plain FTP is said")
            << 0 << ""
            << "secret"
            << ""
            << ""
            << ""
            << QStringList{"stayed in the login folder", "Plain FTP sends the password "
                                                         "and the data unprotected"}
            << "";
        // New settings are passive; a server (or a router) that refuses the mode in use
        // fails the test, which names the mode to try.
        QTest::newRow("FTP: passive mode refused")
            << 0 << ""
            << "secret"
            << "incoming"
            << "refuse-passive"
            << ""
            << QStringList{fail, "could not open a data connection in passive mode",
                           "Try active mode"}
            << "the settings work";
        QTest::newRow("FTP: active mode refused")
            << 0 << ""
            << "secret"
            << "incoming"
            << "refuse-active"
            << ""
            << QStringList{fail, "could not open a data connection in active mode",
                           "Turn on passive mode"}
            << "the settings work";
        QTest::newRow("FTP: active mode works")
            << 0 << ""
            << "secret"
            << "incoming"
            << "refuse-passive active"
            << "" << QStringList{"over a data connection in active mode", "the settings work"}
            << "";
        QTest::newRow("unknown protocol number")
            << 9 << ""
            << "secret"
            << "incoming"
            << ""
            << "" << QStringList{"protocol number 9", "plain FTP is used", "the settings work"}
            << "";
        QTest::newRow("nobody listening") << 0 << "closed"
                                          << "secret"
                                          << ""
                                          << ""
                                          << "" << QStringList{fail, "refused"} << "";
        QTest::newRow("no server") << 0 << " "
                                   << "secret"
                                   << ""
                                   << ""
                                   << "" << QStringList{fail, "No FTP server is set"} << "";
        QTest::newRow("certificate changed")
            << 1 << ""
            << "secret"
            << ""
            << ""
            << "changed" << QStringList{fail, "WARNING", "has changed", "TrustedCertificates"}
            << "";
    }

    // The button really connects, logs in and changes folder over each protocol, and says
    // what worked or what failed; it is disabled while the test runs, and the window keeps
    // processing events.
    void testConnection()
    {
        QFETCH(int, protocol);
        QFETCH(QString, server);
        QFETCH(QString, password);
        QFETCH(QString, hostDir);
        QFETCH(QString, fault);
        QFETCH(QString, trust);
        QFETCH(QStringList, words);
        QFETCH(QString, absent);
        const int speaks = protocol >= 0 && protocol <= 3 ? protocol : 0;
        // "active": the settings choose active mode; the rest is the server's.
        const bool active = fault.contains(u"active");
        fault.remove(QStringLiteral(" active"));
        TestSupport::LoopbackServer loopback(speaks, fault);
        QVERIFY2(loopback.isRunning(), qPrintable(loopback.errorString()));
        QDir(loopback.root()).mkpath(QStringLiteral("incoming"));

        Store(QStringLiteral("Protocol"), protocol);
        TConfig config;
        config.FtpServer = server.isEmpty() ? loopback.hostPort()
                           : server == u"closed"
                               ? QStringLiteral("127.0.0.1:%1").arg(FtpServer::closedPort())
                               : server;
        config.UserId = loopback.user();
        config.Password = password;
        config.HostDir = hostDir;
        config.PassiveMode = !active;
        // What a user trusted before: the certificate pinned, the host key in the program's
        // known_hosts file.
        if (speaks == 1 || speaks == 2) {
            config.PinCertificate(
                TConfig::ServerKey(loopback.hostPort(),
                                   FtpClient::defaultPort(FtpProtocol(speaks))),
                trust == u"changed"
                    ? QStringLiteral("SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")
                    : loopback.fingerprint());
        } else if (speaks == 3) {
            QDir().mkpath(QFileInfo(KnownHosts::programFile()).absolutePath());
            QFile::remove(KnownHosts::programFile());
            QVERIFY(QFile::copy(loopback.sftp()->knownHostsFile(), KnownHosts::programFile()));
        }
        // The warning about a changed certificate is answered (it offers only OK).
        Feedback::SetMessageAnswer(QMessageBox::Ok);
        TFtpSetupForm form(nullptr);
        form.TestTimeoutMs = 1500;
        form.show();

        QList<bool> buttonDuringTest;
        QTimer sampler;
        sampler.setInterval(0);
        connect(&sampler, &QTimer::timeout, this, [&] {
            if (form.Testing())
                buttonDuringTest << form.TestButton->isEnabled();
        });
        sampler.start();
        form.TestButton->click();
        sampler.stop();

        Feedback::SetMessageAnswer(std::nullopt);
        const QString result = form.TestResultLabel->text();
        if (!absent.isEmpty())
            QVERIFY2(!result.contains(absent), qPrintable(result));
        qsizetype at = 0;
        for (const QString& word : words) {
            at = result.indexOf(word, at);
            QVERIFY2(at >= 0, qPrintable(QStringLiteral("\"%1\" not in: %2").arg(word, result)));
        }
        QVERIFY(form.TestButton->isEnabled());
        QVERIFY(!form.Testing());
        // The whole answer is shown, however long.
        QVERIFY2(form.TestResultLabel->height() >=
                     form.TestResultLabel->heightForWidth(form.TestResultLabel->width()),
                 qPrintable(QStringLiteral("%1 < %2")
                                .arg(form.TestResultLabel->height())
                                .arg(form.TestResultLabel->heightForWidth(
                                    form.TestResultLabel->width()))));
        // While the server is silent the window goes on, with the button off.
        if (fault.contains(u"mute")) {
            QVERIFY2(!buttonDuringTest.isEmpty(), "no event was processed during the test");
            QVERIFY(!buttonDuringTest.contains(true));
        }
        if (server.isEmpty()) {
            // Nothing was stored: the test packs and sends no file.
            QCOMPARE(QDir(loopback.root()).entryList(QDir::Files), QStringList());
            QVERIFY(!loopback.log().filter(QStringLiteral("STOR")).size());
        }
        if (trust == u"changed")
            QVERIFY(loopback.loginEvents().isEmpty());
        // A protocol number this version does not know is kept as it was.
        QCOMPARE(config.Protocol, protocol);
    }

    void trustDialogAnswers_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("answer");
        QTest::newRow("Trust once") << "TrustOnceButton" << int(TrustAnswer::Once);
        QTest::newRow("Trust always") << "TrustAlwaysButton" << int(TrustAnswer::Always);
        QTest::newRow("Cancel") << "CancelButton" << int(TrustAnswer::Cancel);
        QTest::newRow("Esc") << "" << int(TrustAnswer::Cancel);
    }

    // The question shows what the server presented and returns the button pressed; Cancel
    // is the default, so Enter and Esc connect nowhere.
    void trustDialogAnswers()
    {
        QFETCH(QString, button);
        QFETCH(int, answer);
        const FtpPeerIdentity identity = Certificate(FtpPeerIdentity::Problem::Unknown);
        QString shown;
        WhenModal<TTrustForm>([&](TTrustForm* form) {
            shown = form->DetailsLabel->text();
            QVERIFY(form->CancelButton->isDefault());
            if (button.isEmpty())
                QTest::keyClick(form, Qt::Key_Escape);
            else
                form->findChild<QPushButton*>(button)->click();
        });
        QCOMPARE(int(PeerTrust::AskInWindow(nullptr, identity)), answer);
        for (const QString& part :
             {QStringLiteral("127.0.0.1:4990"), QStringLiteral("SHA256:bmV3"),
              QStringLiteral("Subject: CN=localhost"), QStringLiteral("Issuer: CN=localhost"),
              QStringLiteral("2026-01-01 00:00:00 UTC"), QStringLiteral("self-signed")})
            QVERIFY2(shown.contains(part), qPrintable(shown));
    }

    // A changed identity gets a warning with both fingerprints and where the old one is
    // kept: the pin, or each known_hosts file and line with the command that removes it
    // (-f only for a file other than the user's own, the server as ssh names it). No way to
    // accept it. A host key marked revoked is refused, with nothing to remove.
    void changedIdentityIsOnlyWarned_data()
    {
        QTest::addColumn<bool>("certificate");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QStringList>("trustedAt");
        QTest::addColumn<QString>("old"); // "", "revoked" (the key itself), "once" (in this run)
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<QString>("absent");
        const QString user = KnownHosts::userFile();
        const QString program = KnownHosts::programFile();
        const QString changed = QStringLiteral("has changed");
        QTest::newRow("certificate") << true << "127.0.0.1:4990" << QStringList() << ""
                                     << QStringList{changed,
                                                    "SHA256:b2xk",
                                                    "SHA256:bmV3",
                                                    "TrustedCertificates",
                                                    "6F:6C:64 (SHA256:b2xk)",
                                                    "6E:65:77 (SHA256:bmV3)"}
                                     << "ssh-keygen";
        QTest::newRow("certificate trusted once in this run")
            << true << "127.0.0.1:4991" << QStringList() << "once"
            << QStringList{changed, "trusted once in this run", "start Nebulift again"}
            << "TrustedCertificates";
        QTest::newRow("host key in the user's file")
            << false << "127.0.0.1:4990" << QStringList{user + ":4"} << ""
            << QStringList{changed, "SHA256:b2xk", "SHA256:bmV3",
                           QStringLiteral("on line 4 of \"%1\"").arg(user),
                           "remove it with: ssh-keygen -R \"[127.0.0.1]:4990\", then"}
            << " -f ";
        QTest::newRow("host key in the program's file, port 22")
            << false << "example.org:22" << QStringList{program + ":1", program + ":9"} << ""
            << QStringList{QStringLiteral("on lines 1, 9 of \"%1\"").arg(program),
                           QStringLiteral("ssh-keygen -R \"example.org\" -f \"%1\"").arg(program)}
            << "[example.org]";
        QTest::newRow("host key in both files")
            << false << "127.0.0.1:2222" << QStringList{user + ":2", program + ":3"} << ""
            << QStringList{QStringLiteral("line 2 of \"%1\" and line 3 of \"%2\"")
                               .arg(user, program),
                           QStringLiteral("ssh-keygen -R \"[127.0.0.1]:2222\" and ssh-keygen -R "
                                          "\"[127.0.0.1]:2222\" -f \"%1\"")
                               .arg(program)}
            << "";
        QTest::newRow("host key revoked")
            << false << "127.0.0.1:4990" << QStringList{program + ":5"} << "revoked"
            << QStringList{QStringLiteral("line 5 of \"%1\" marks as revoked").arg(program),
                           "never accepted"}
            << "ssh-keygen";
    }

    void changedIdentityIsOnlyWarned()
    {
        QFETCH(bool, certificate);
        QFETCH(QString, server);
        QFETCH(QStringList, trustedAt);
        QFETCH(QString, old);
        QFETCH(QStringList, parts);
        QFETCH(QString, absent);
        FtpPeerIdentity identity = Certificate(FtpPeerIdentity::Problem::Changed);
        identity.server = server;
        if (!certificate) {
            identity.kind = FtpPeerIdentity::Kind::HostKey;
            identity.keyType = QStringLiteral("ssh-ed25519");
            identity.trustedAt = trustedAt;
        }
        if (old == u"revoked")
            identity.trustedFingerprint = identity.fingerprint;
        if (old == u"once") {
            FtpPeerIdentity before = identity;
            before.problem = FtpPeerIdentity::Problem::Unknown;
            before.fingerprint = identity.trustedFingerprint;
            SessionTrust::Add(before);
        }
        Feedback::SetMessageAnswer(QMessageBox::Ok);
        const TrustAnswer answer = PeerTrust::AskInWindow(nullptr, identity);
        const QList<Feedback::ShownMessage> shown = Feedback::ShownMessages();
        Feedback::SetMessageAnswer(std::nullopt);
        QCOMPARE(int(answer), int(TrustAnswer::Cancel));
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().icon, QMessageBox::Warning);
        const QString text = shown.first().text;
        for (const QString& part : parts)
            QVERIFY2(text.contains(part), qPrintable(part + QStringLiteral(" not in: ") + text));
        if (!absent.isEmpty())
            QVERIFY2(!text.contains(absent), qPrintable(text));
    }

    void trustOnceWithoutPort_data()
    {
        QTest::addColumn<FtpProtocol>("protocol");
        QTest::addColumn<QString>("trustedAt"); // the server as connected, with its port
        QTest::addColumn<QString>("written");   // the server as the settings give it
        QTest::addColumn<bool>("found");
        QTest::newRow("SFTP, no port written") << FtpProtocol::Sftp << "example.org:22"
                                               << "example.org" << true;
        QTest::newRow("implicit TLS, no port written")
            << FtpProtocol::FtpImplicitTls << "example.org:990"
            << "example.org" << true;
        QTest::newRow("explicit TLS, no port, other case")
            << FtpProtocol::FtpExplicitTls << "example.org:21"
            << "Example.org" << true;
        QTest::newRow("SFTP, another port") << FtpProtocol::Sftp << "example.org:22"
                                            << "example.org:2222" << false;
    }

    // What the user trusted once holds for the rest of the run for the server as the
    // settings write it, also without the protocol's default port.
    void trustOnceWithoutPort()
    {
        QFETCH(FtpProtocol, protocol);
        QFETCH(QString, trustedAt);
        QFETCH(QString, written);
        QFETCH(bool, found);
        SessionTrust::Forget();
        FtpPeerIdentity identity = Certificate(FtpPeerIdentity::Problem::Unknown);
        identity.server = trustedAt;
        if (protocol == FtpProtocol::Sftp)
            identity.kind = FtpPeerIdentity::Kind::HostKey;
        SessionTrust::Add(identity);
        QCOMPARE(SessionTrust::For(protocol, written),
                 found ? QStringList{identity.fingerprint} : QStringList());
        // The other family never holds it.
        const FtpProtocol other =
            protocol == FtpProtocol::Sftp ? FtpProtocol::FtpImplicitTls : FtpProtocol::Sftp;
        QCOMPARE(SessionTrust::For(other, written), QStringList());
        SessionTrust::Forget();
    }

    // A real server whose key changed: the warning names the line of the program's
    // known_hosts file that holds the old key, and no file that does not hold it.
    void changedHostKeyNamesItsLine()
    {
        TestSupport::SftpServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        // Another ed25519 key listed for the server, on the file's third line.
        const QStringList fields = server.hostKeyLine().split(u' ');
        QByteArray other = QByteArray::fromBase64(fields.value(1).toLatin1());
        QVERIFY(!other.isEmpty());
        other[other.size() - 1] = char(other.at(other.size() - 1) ^ 0x5a);
        const QString name = QStringLiteral("[127.0.0.1]:%1").arg(server.port());
        QDir().mkpath(QFileInfo(KnownHosts::programFile()).absolutePath());
        QFile file(KnownHosts::programFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("# kept by hand\n[example.org]:2222 " + server.hostKeyLine().toLatin1() + "\n" +
                   name.toLatin1() + " ssh-ed25519 " + other.toBase64() + "\n");
        file.close();

        TConfig config;
        config.Protocol = 3;
        config.FtpServer = server.hostPort();
        config.UserId = server.user();
        config.Password = server.password();
        Feedback::SetMessageAnswer(QMessageBox::Ok);
        TFtpSetupForm form(nullptr);
        form.TestButton->click();
        Feedback::SetMessageAnswer(std::nullopt);
        QFile::remove(KnownHosts::programFile());
        const QString result = form.TestResultLabel->text();
        for (const QString& part :
             {QStringLiteral("has changed"), server.hostKeyFingerprint(),
              QStringLiteral("on line 3 of \"%1\"").arg(KnownHosts::programFile()),
              QStringLiteral("ssh-keygen -R \"%1\" -f \"%2\"")
                  .arg(name, KnownHosts::programFile())})
            QVERIFY2(result.contains(part),
                     qPrintable(part + QStringLiteral(" not in: ") + result));
        QVERIFY2(!result.contains(KnownHosts::userFile()), qPrintable(result));
        QVERIFY(server.log().filter(QStringLiteral("AUTH")).isEmpty());
    }

private:
    static FtpPeerIdentity Certificate(FtpPeerIdentity::Problem problem)
    {
        FtpPeerIdentity identity;
        identity.kind = FtpPeerIdentity::Kind::Certificate;
        identity.problem = problem;
        identity.server = QStringLiteral("127.0.0.1:4990");
        identity.fingerprint = QStringLiteral("SHA256:bmV3");
        if (problem == FtpPeerIdentity::Problem::Changed)
            identity.trustedFingerprint = QStringLiteral("SHA256:b2xk");
        identity.reason = QStringLiteral("self-signed certificate");
        identity.subject = QStringLiteral("CN=localhost");
        identity.issuer = QStringLiteral("CN=localhost");
        identity.validFrom = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
        identity.validUntil = QDateTime(QDate(2027, 1, 1), QTime(0, 0), Qt::UTC);
        return identity;
    }

    static void Store(const QString& name, int value)
    {
        TRegistry reg;
        reg.OpenKey(QStringLiteral("Software\\Nebulift"), true);
        reg.WriteInteger(name, value);
    }
};

NEBULIFT_TEST_MAIN(TestFtpSetup)
#include "tst_ftpsetup.moc"
