#include "tests/app/UnattendedTest.h"
#include "tests/support/FtpServer.h"
#include "tests/support/ImageFolder.h"
#include "tests/support/TestMain.h"

#include "settings/Config.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

using namespace UnattendedTest;

// What reaches the server, and which run delivers it: an archive a killed run left is
// delivered whole by the next one, and a run against a server that lies about what it holds
// never ends in success with anything but the whole archive there.
class TestUnattendedDelivery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedUploadIsDeliveredByTheNextRun();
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

void TestUnattendedDelivery::killedUploadIsDeliveredByTheNextRun()
{
    // The server reads slowly until the gate is open, so a kill at a random moment meets the
    // run in its store; the next run then delivers at full speed.
    QTemporaryDir gate;
    const QString open = gate.filePath(QStringLiteral("open"));
    TestSupport::FtpServer::Options options;
    options.fault = QStringLiteral("slow-read:400000 slow-read-until:") + open;
    TestSupport::FtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    const QStringList frames{QStringLiteral("M42_0001.fit"), QStringLiteral("M42_0002.fit")};
    for (int round = 0; round < 3; ++round) {
        const QString where = QStringLiteral("seed %1, round %2: ").arg(seed).arg(round);
        TestSupport::ImageFolder images;
        for (int i = 0; i < frames.size(); ++i)
            images.addFile(frames.at(i), Noise(300000, round * 10 + i));
        StoreSettings(images.path(), server.hostPort(), server.user());
        EmptyFolder(server.root());
        QFile::remove(open);
        const qsizetype logFrom = server.log().size();

        QProcess first;
        first.setProcessEnvironment(CronEnvironment());
        first.start(Program(), {images.path()});
        QTRY_VERIFY_WITH_TIMEOUT(Commands(server.log(), logFrom, QStringLiteral("STOR ")) == 1,
                                 60000);
        QThread::msleep(random.bounded(1200));
        first.kill(); // SIGKILL: nothing of the program runs any more
        QVERIFY(first.waitForFinished(30000));
        QVERIFY(QFile(open).open(QIODevice::WriteOnly));
        const QStringList left = Archives(images.path());
        QVERIFY2(left.size() == 1 && left.at(0).startsWith(QStringLiteral("M42 ")),
                 qPrintable(where + left.join(u' ')));

        // The next run, with a prefix of its own so that its new night is told apart.
        const Run next = Start({images.path(), QStringLiteral("0"), QStringLiteral("N2")});
        QVERIFY2(next.exitCode == 0, qPrintable(where + QString::number(next.exitCode) + u'\n' +
                                                next.errors + server.log().join(u'\n')));
        QVERIFY2(next.errors.contains(
                     QStringLiteral("Delivering %1, left by an earlier run").arg(left.at(0))),
                 qPrintable(where + next.errors));
        QStringList onServer = ServerFiles(server.root());
        QCOMPARE(onServer.size(), 2);
        QVERIFY2(onServer.contains(left.at(0)), qPrintable(where + onServer.join(u' ')));
        for (const QString& name : onServer) {
            const QString problem = NotWhole(server.root() + u'/' + name, frames);
            QVERIFY2(problem.isEmpty(), qPrintable(where + problem));
        }
        // Renamed into place once: it arrived exactly once.
        QCOMPARE(Commands(server.log(), logFrom, QStringLiteral("RNTO ") + left.at(0)), 1);
        QCOMPARE(QDir(images.path()).entryList(QDir::Files | QDir::Hidden), frames);
    }
}

NEBULIFT_TEST_MAIN(TestUnattendedDelivery)
#include "tst_unattended_delivery.moc"
