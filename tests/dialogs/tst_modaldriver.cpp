// The modal-dialog driver that answers dialogs for the other tests: a dialog that its
// buttons do not close, or one that never comes up, must fail the test with a message
// rather than hang it until CTest gives up.

#include "tests/support/TestMain.h"

#include <QProcess>

class TestModalDriver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void watchdogFailsWithMessage_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("message");
        QTest::newRow("dialog stays open")
            << "brokenOkButton"
            << "modal QDialog still open 1500 ms after the test acted on it";
        QTest::newRow("dialog never comes up") << "dialogNeverComesUp"
                                               << "no modal QDialog came up within 1000 ms";
    }

    void watchdogFailsWithMessage()
    {
        QFETCH(QString, function);
        QFETCH(QString, message);
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral(MODALDRIVER_CHILD), {function});
        QVERIFY2(child.waitForFinished(60000), "the watchdog did not end the child test");
        const QString output = QString::fromLocal8Bit(child.readAll());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() != 0, qPrintable(output));
        QVERIFY2(output.contains(message), qPrintable(output));
    }
};

NEBULIFT_TEST_MAIN(TestModalDriver)
#include "tst_modaldriver.moc"
