// "Trust once" on a real X server with a window manager: a certificate or host key trusted
// once in the FTP settings dialog's connection test is trusted by the uploads of the same
// run, which ask nothing, and by nothing after it: it is never written, and the next run of
// the program asks again.

#include "app/Main.h"
#include "platform/ftp/KnownHosts.h"
#include "settings/Config.h"
#include "tests/support/Checks.h"
#include "tests/support/ImageFolder.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestMain.h"
#include "tests/support/XModalAnswer.h"
#include "tests/support/XServer.h"
#include "upload/FtpSetup.h"
#include "upload/TrustDialog.h"

#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>

namespace {

TestSupport::XServer* g_x = nullptr;

// `nebulift --test-connection` on the stored settings: a new run of the program. Its exit
// status and what it printed.
std::pair<int, QString> TestConnectionInNewRun()
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(qEnvironmentVariable("NEBULIFT_BIN_DIR") + QStringLiteral("/nebulift"),
                  {QStringLiteral("--test-connection")});
    if (!process.waitForFinished(120000))
        return {-1,
                QStringLiteral("nebulift --test-connection did not end: ") + process.errorString()};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardError())};
}

} // namespace

class TestTrustOnce : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(g_x->isRunning(), qPrintable(g_x->errorString()));
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }

    void onceHoldsForTheRun_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QString>("kind");
        QTest::newRow("FTP with explicit TLS") << 1 << "certificate";
        QTest::newRow("SFTP") << 3 << "host key";
    }

    void onceHoldsForTheRun()
    {
        QFETCH(int, protocol);
        QFETCH(QString, kind);
        TestSupport::LoopbackServer server(protocol);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        TestSupport::ImageFolder images;
        images.addFile(QStringLiteral("M42_0001.fit"));
        {
            TConfig config;
            config.LocalDir = images.path();
            config.RecentFiles = false;
            config.FileExt = QStringLiteral("FIT");
            config.PrefixZipFile = QStringLiteral("M42");
            config.Protocol = protocol;
            config.FtpServer = server.hostPort();
            config.UserId = server.user();
            config.Password = server.password();
            config.HostDir.clear();
            config.Save();
        }
        TMainForm main;
        QSignalSpy scanned(main.TimerShowFiles, &QTimer::timeout);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        QTRY_COMPARE_WITH_TIMEOUT(scanned.size(), 1, 5000);
        QCOMPARE(main.ListBox->count(), 1);

        // Trust once, in the settings dialog's connection test.
        TFtpSetupForm* setup = main.FtpSetupForm;
        setup->show();
        QVERIFY(QTest::qWaitForWindowActive(setup));
        {
            TestSupport::XModalAnswer once(*g_x, "TTrustForm", QStringLiteral("TrustOnceButton"));
            setup->TestButton->click();
            QVERIFY2(once.acted(), "the trust question never became the active window");
            QVERIFY2(once.failure().isEmpty(), qPrintable(once.failure()));
        }
        QVERIFY2(setup->TestResultLabel->text().contains(QStringLiteral("the settings work")),
                 qPrintable(setup->TestResultLabel->text()));
        setup->accept();

        // The upload of the same run asks nothing. A question is answered with Cancel, so
        // that the test ends, and counted.
        int asked = 0;
        QTimer guard;
        guard.setInterval(50);
        connect(&guard, &QTimer::timeout, this, [&asked] {
            if (auto* question = qobject_cast<TTrustForm*>(QApplication::activeModalWidget())) {
                ++asked;
                question->reject();
            }
        });
        guard.start();
        main.StartButton->click();
        guard.stop();
        QCOMPARE(asked, 0);
        QVERIFY2(main.SBarPanel->text().startsWith(QStringLiteral("Upload OK")),
                 qPrintable(main.SBarPanel->text()));
        QCOMPARE(QDir(server.root()).entryList({QStringLiteral("M42*.zip")}, QDir::Files).size(),
                 1);
        main.close();

        // Nothing was written: no pin, no known_hosts line, and a new run asks again (from
        // the command line it cannot, so it refuses).
        QCOMPARE(TConfig().PinnedCertificate(TConfig::ServerKey(server.hostPort(), 21)), QString());
        QVERIFY(!QFile::exists(KnownHosts::programFile()));
        const auto [status, printed] = TestConnectionInNewRun();
        QCOMPARE(status, 1);
        QVERIFY2(
            printed.contains(
                QStringLiteral("The %1 of server %2 is not trusted").arg(kind, server.hostPort())),
            qPrintable(printed));
        QVERIFY2(printed.contains(server.fingerprint()), qPrintable(printed));
        // A certificate's fingerprint also as openssl prints it, for comparing by eye.
        if (!server.isSftp()) {
            QString error;
            const QString hex =
                TestSupport::OpensslFingerprint(server.ftp()->certificateFile(), &error);
            QVERIFY2(!hex.isEmpty(), qPrintable(error));
            QVERIFY2(printed.contains(QStringLiteral("SHA-256 fingerprint is %1 (%2)")
                                          .arg(hex, server.fingerprint())),
                     qPrintable(printed + QStringLiteral("\nopenssl: ") + hex));
        }
    }
};

NEBULIFT_TEST_X_MAIN(TestTrustOnce, g_x)

#include "tst_trustonce.moc"
