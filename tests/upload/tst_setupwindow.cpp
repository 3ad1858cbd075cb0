// The FTP settings dialog's connection test on a real X server with a window manager, where
// it waits on a server: SFTP pointed at an FTP server says so from the server's first line
// instead of waiting out the limit, with OK and Cancel usable meanwhile; a test that cannot
// finish is stopped from the dialog, through the window manager as a user does.

#include "platform/ftp/KnownHosts.h"
#include "platform/registry/Registry.h"
#include "settings/Config.h"
#include "tests/support/FtpServer.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestMain.h"
#include "tests/support/XModalAnswer.h"
#include "tests/support/XServer.h"
#include "upload/FtpSetup.h"

#include <QDir>
#include <QTimer>

namespace {

TestSupport::XServer* g_x = nullptr;

// Far longer than any answer a test waits for: a test that ends has not waited it out.
constexpr int LongLimitMs = 120000;

} // namespace

class TestSetupWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(g_x->isRunning(), qPrintable(g_x->errorString()));
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }

    void init() { QFile::remove(TRegistry::DefaultHivePath()); }

    // The FTP server greets and then waits for a command; the test ends on its greeting,
    // which it quotes. OK and Cancel are not greyed meanwhile.
    void sftpAtAnFtpServer()
    {
        TestSupport::FtpServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        TConfig config;
        config.Protocol = 3;
        config.FtpServer = server.hostPort();
        config.UserId = server.user();
        config.Password = server.password();
        TFtpSetupForm form(nullptr);
        form.TestTimeoutMs = LongLimitMs;
        form.ShowSecureSettings();
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));

        QList<bool> closable;
        QTimer sampler;
        sampler.setInterval(20);
        connect(&sampler, &QTimer::timeout, this, [&] {
            if (form.Testing())
                closable << (form.OKButton->isEnabled() && form.CancelButton->isEnabled());
        });
        sampler.start();
        // Safety net, not a measure: a test still waiting long after the greeting came is
        // stopped, and the result then lacks the greeting.
        QTimer::singleShot(30000, &form, [&form] { form.StopTestButton->click(); });
        form.TestButton->click();
        sampler.stop();

        const QString result = form.TestResultLabel->text();
        for (const QString& part : {QStringLiteral("Connection test failed: "),
                                    QStringLiteral("does not speak SSH on that port"),
                                    QStringLiteral("it said \"220 "), QStringLiteral("FTP server")})
            QVERIFY2(result.contains(part),
                     qPrintable(part + QStringLiteral(" not in: ") + result));
        QVERIFY2(!closable.isEmpty(), "no event was processed during the test");
        QVERIFY(!closable.contains(false));
        QVERIFY(server.log().filter(QStringLiteral("USER")).isEmpty());
    }

    void stopATestThatCannotFinish_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QString>("action"); // a button of the dialog to click, or a key
        QTest::addColumn<int>("closedWith"); // -1: the dialog stays open
        QTest::newRow("FTP: Stop test") << 0 << "StopTestButton" << -1;
        QTest::newRow("SFTP: Stop test") << 3 << "StopTestButton" << -1;
        QTest::newRow("explicit TLS: Cancel") << 1 << "CancelButton" << int(QDialog::Rejected);
        QTest::newRow("SFTP: OK") << 3 << "OKButton" << int(QDialog::Accepted);
        QTest::newRow("FTP: Esc") << 0 << "Escape" << int(QDialog::Rejected);
    }

    // The server logs in and then never answers. Stop test ends the test at once and says
    // so; OK, Cancel and Esc stop it too and close the dialog once it has ended. A protocol
    // change then clears the result.
    void stopATestThatCannotFinish()
    {
        QFETCH(int, protocol);
        QFETCH(QString, action);
        QFETCH(int, closedWith);
        TestSupport::LoopbackServer server(protocol, QStringLiteral("mute-after-login"));
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QDir(server.root()).mkpath(QStringLiteral("incoming"));
        TConfig config;
        config.Protocol = protocol;
        config.FtpServer = server.hostPort();
        config.UserId = server.user();
        config.Password = server.password();
        config.HostDir = QStringLiteral("incoming");
        // Its identity is trusted already: nothing asks on the way.
        if (protocol == 1)
            config.PinCertificate(TConfig::ServerKey(server.hostPort(), 21), server.fingerprint());
        if (server.isSftp()) {
            QDir().mkpath(QFileInfo(KnownHosts::programFile()).absolutePath());
            QFile::remove(KnownHosts::programFile());
            QVERIFY(QFile::copy(server.sftp()->knownHostsFile(), KnownHosts::programFile()));
        }
        TFtpSetupForm form(nullptr);
        form.TestTimeoutMs = LongLimitMs;
        form.ShowSecureSettings();
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));

        bool loggedInWhenStopped = false;
        {
            TestSupport::XModalAnswer stop(*g_x, "TFtpSetupForm", action);
            // Once the server has let us in and gone silent.
            stop.setReady([&] {
                loggedInWhenStopped = !server.loginEvents().isEmpty();
                return form.Testing() && loggedInWhenStopped;
            });
            form.TestButton->click();
            QVERIFY2(stop.acted(), "the dialog was never answered");
            QVERIFY2(stop.failure().isEmpty(), qPrintable(stop.failure()));
        }
        QVERIFY(loggedInWhenStopped);
        QVERIFY(!form.Testing());
        QVERIFY(form.TestButton->isEnabled());
        QVERIFY(!form.StopTestButton->isEnabled());
        const QString result = form.TestResultLabel->text();
        QVERIFY2(result.startsWith(QStringLiteral("Connection test cancelled")),
                 qPrintable(result));
        if (closedWith >= 0) {
            QTRY_VERIFY(!form.isVisible());
            QCOMPARE(form.result(), closedWith);
            return;
        }
        QVERIFY(form.isVisible());
        form.CBProtocol->setCurrentIndex(protocol == 0 ? 3 : 0);
        QCOMPARE(form.TestResultLabel->text(), QString());
    }
};

NEBULIFT_TEST_X_MAIN(TestSetupWindow, g_x)

#include "tst_setupwindow.moc"
