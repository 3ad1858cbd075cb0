// The trust question on a real X server with a window manager: it comes up over the FTP
// settings dialog while Test connection runs, holds the keyboard focus with Cancel as the
// default, so a stray Enter connects nowhere; a click on a button of its own is answered.
// The certificate's fingerprint reads as openssl prints it.

#include "platform/registry/Registry.h"
#include "settings/Config.h"
#include "tests/support/Checks.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestMain.h"
#include "tests/support/XModalAnswer.h"
#include "tests/support/XServer.h"
#include "upload/FtpSetup.h"
#include "upload/TrustDialog.h"

namespace {

TestSupport::XServer* g_x = nullptr;

} // namespace

class TestTrustWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(g_x->isRunning(), qPrintable(g_x->errorString()));
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }

    void answerThroughX_data()
    {
        QTest::addColumn<QString>("action"); // "Return" or the name of a button to click
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("loggedIn");
        QTest::newRow("Enter cancels") << "Return"
                                       << "was not trusted" << false;
        QTest::newRow("Trust once clicked") << "TrustOnceButton"
                                            << "the settings work" << true;
    }

    void answerThroughX()
    {
        QFETCH(QString, action);
        QFETCH(QString, result);
        QFETCH(bool, loggedIn);
        QFile::remove(TRegistry::DefaultHivePath());
        TestSupport::LoopbackServer server(1);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        TConfig config;
        config.Protocol = 1;
        config.FtpServer = server.hostPort();
        config.UserId = server.user();
        config.Password = server.password();
        TFtpSetupForm form(nullptr);
        form.ShowSecureSettings();
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));

        QString seen; // what went wrong inside the nested loop, if anything
        QString details;
        bool acted = false;
        {
            TestSupport::XModalAnswer answer(
                *g_x, "TTrustForm", action, [&seen, &details](QWidget* dialog) {
                    auto* question = static_cast<TTrustForm*>(dialog);
                    details = question->DetailsLabel->text();
                    if (question->focusWidget() != question->CancelButton)
                        seen = QStringLiteral("Cancel does not hold the focus");
                });
            form.TestButton->click();
            acted = answer.acted();
            if (seen.isEmpty())
                seen = answer.failure();
        }

        QVERIFY2(seen.isEmpty(), qPrintable(seen));
        QVERIFY2(acted, "the question never became the active window");
        QVERIFY2(form.TestResultLabel->text().contains(result),
                 qPrintable(form.TestResultLabel->text()));
        QCOMPARE(!server.loginEvents().isEmpty(), loggedIn);
        // The fingerprint reads as openssl prints it for the server's certificate, and as
        // ssh-style tools print it.
        QString error;
        const QString hex =
            TestSupport::OpensslFingerprint(server.ftp()->certificateFile(), &error);
        QVERIFY2(!hex.isEmpty(), qPrintable(error));
        QVERIFY2(details.contains(QStringLiteral("as openssl prints it: ") + hex + u'\n'),
                 qPrintable(details + QStringLiteral("\nopenssl: ") + hex));
        QVERIFY2(details.contains(QStringLiteral("Fingerprint: ") + server.fingerprint()),
                 qPrintable(details));
        // Once is not kept.
        QCOMPARE(config.PinnedCertificate(TConfig::ServerKey(server.hostPort(), 21)), QString());
    }
};

NEBULIFT_TEST_X_MAIN(TestTrustWindow, g_x)

#include "tst_trustwindow.moc"
