#include "tests/app/UnattendedTest.h"
#include "tests/support/FtpServer.h"
#include "tests/support/ImageFolder.h"
#include "tests/support/TestMain.h"

#include "settings/Config.h"

#include <QFile>

using namespace UnattendedTest;

// A run against servers that lie about what they hold never ends in success with anything
// but the whole archive on the server.
class TestUnattendedDelivery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lyingServerNeverEndsInSuccess_data();
    void lyingServerNeverEndsInSuccess();
};

void TestUnattendedDelivery::lyingServerNeverEndsInSuccess_data()
{
    // What the run may end with: "whole" status 0 with the archive whole on the server,
    // "fails" status 1, "either" one of the two; never status 0 with anything else.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("expected");
    QTest::newRow("SIZE one more, SHA-256 checks")
        << QStringLiteral("wrong-size") << QStringLiteral("fails");
    QTest::newRow("SIZE one more, size the only check")
        << QStringLiteral("wrong-size checksums:none") << QStringLiteral("fails");
    QTest::newRow("SIZE one less and a cut, XCRC the only check")
        << QStringLiteral("wrong-size:-1 drop-after:400000 checksums:XCRC")
        << QStringLiteral("either");
    QTest::newRow("SIZE one less and a cut, size the only check")
        << QStringLiteral("wrong-size:-1 drop-once-after:400000 checksums:none")
        << QStringLiteral("either");
    QTest::newRow("final name cut after the rename")
        << QStringLiteral("truncate-after-rename") << QStringLiteral("fails");
    QTest::newRow("HASH of other bytes") << QStringLiteral("lie-hash") << QStringLiteral("fails");
}

void TestUnattendedDelivery::lyingServerNeverEndsInSuccess()
{
    QFETCH(QString, fault);
    QFETCH(QString, expected);
    TestSupport::FtpServer::Options options;
    options.fault = fault;
    TestSupport::FtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    TestSupport::ImageFolder images;
    images.addFile(QStringLiteral("M42_0001.fit"), Noise(600000, 1));
    StoreSettings(images.path(), server.hostPort(), server.user(), false);
    {
        // A cut store is tried again at once: what is checked is where the attempts end,
        // not how long the pauses between them are.
        TConfig config;
        config.RetryPauses = {0};
        config.Save();
    }

    const Run run = Start({images.path()});
    const QString said = QString::number(run.exitCode) + u'\n' + run.errors;
    QVERIFY2(run.exitCode == 0 || run.exitCode == 1, qPrintable(said));
    QVERIFY2(expected == QStringLiteral("either") ||
                 (run.exitCode == 0) == (expected == QStringLiteral("whole")),
             qPrintable(said));
    QCOMPARE(run.errors.contains(QStringLiteral("Upload OK")), run.exitCode == 0);
    const QStringList left = Archives(images.path());
    QCOMPARE(left.size(), 1);
    if (run.exitCode == 0) {
        // Delivered means byte for byte what was packed.
        QFile packed(images.filePath(left.at(0)));
        QFile arrived(server.root() + u'/' + left.at(0));
        QVERIFY(packed.open(QIODevice::ReadOnly) && arrived.open(QIODevice::ReadOnly));
        QVERIFY2(packed.readAll() == arrived.readAll(), qPrintable(said));
        return;
    }
    // The archive stays for the next run, which tries it again first.
    const Run next = Start({images.path()});
    QVERIFY2(next.errors.contains(
                 QStringLiteral("Delivering %1, left by an earlier run").arg(left.at(0))),
             qPrintable(next.errors));
}

NEBULIFT_TEST_MAIN(TestUnattendedDelivery)
#include "tst_unattended_delivery.moc"
