// The upload module: its texts under several locales, the caption and progress bar, the
// status line while a store stalls, moves slowly or waits to be tried again, and whole
// uploads of several sizes, against a real pyftpdlib server on loopback. Failures and
// deliveries after faults have a program of their own.

#include "tests/support/Checks.h"
#include "tests/support/FtpServer.h"
#include "tests/support/FtpTestHelpers.h"
#include "tests/support/TestMain.h"
#include "tests/support/UploadWindow.h"
#include "tests/upload/SampledWindow.h"
#include "upload/DMFtpData.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>

using TestSupport::FtpServer;
using TestSupport::RandomFile;
using TestSupport::SetAccount;

class TestDMFtp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_files.isValid()); }

    void timeLeft_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0:00:00";
        QTest::newRow("milliseconds dropped") << qint64(59999) << "0:00:59";
        QTest::newRow("minutes") << qint64(754000) << "0:12:34";
        QTest::newRow("hours, no leading zero") << qint64(3600000) << "1:00:00";
        QTest::newRow("last second of a day") << qint64(86399999) << "23:59:59";
        QTest::newRow("one day two hours") << qint64(26 * 3600000LL) << "2:00:00";
    }

    void timeLeft()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(FtpProgress::FormatTimeLeft(ms), text);
    }

    void estimateAndPercent()
    {
        using namespace FtpProgress;
        QCOMPARE(EstimateRemainingMs(1000, 500, 10000), std::optional<qint64>(10000));
        QCOMPARE(EstimateRemainingMs(3, 1, 1), std::optional<qint64>(2));
        QCOMPARE(EstimateRemainingMs(1000, 1000, 5000), std::optional<qint64>(0));
        QCOMPARE(EstimateRemainingMs(1000, 0, 5000), std::nullopt);
        QCOMPARE(EstimateRemainingMs(0, 0, 5000), std::nullopt);
        const qint64 big = 5LL * 1024 * 1024 * 1024;
        QCOMPARE(EstimateRemainingMs(big, big / 4, 60000), std::optional<qint64>(180000));
        // A continued store: 100 of its bytes moved in a second, 400 are left.
        QCOMPARE(EstimateRemainingMs(1000, 600, 1000, 500), std::optional<qint64>(4000));
        QCOMPARE(EstimateRemainingMs(1000, 500, 1000, 500), std::nullopt);

        QCOMPARE(Percent(999, 1000), std::optional<int>(99));
        QCOMPARE(Percent(0, 1000), std::optional<int>(0));
        QCOMPARE(Percent(1000, 1000), std::optional<int>(100));
        QCOMPARE(Percent(big - 1, big), std::optional<int>(99));
        QCOMPARE(Percent(big / 2, big), std::optional<int>(50));
        QCOMPARE(Percent(0, 0), std::nullopt);

        QCOMPARE(CaptionText(QStringLiteral("Nebulift"), 42), QStringLiteral("Nebulift   (42%)"));
    }

    void formatSize_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << "en_US" << qint64(0) << "0 bytes";
        QTest::newRow("under a kB") << "en_US" << qint64(999) << "999 bytes";
        QTest::newRow("a kB") << "en_US" << qint64(1000) << "1.0 kB";
        QTest::newRow("12.4 MB") << "en_US" << qint64(12400000) << "12.4 MB";
        // Rounding up to the next unit shows that unit, never "1000.0 kB".
        QTest::newRow("just under a MB") << "en_US" << qint64(999960) << "1.0 MB";
        QTest::newRow("5 GiB") << "en_US" << 5LL * 1024 * 1024 * 1024 << "5.4 GB";
        QTest::newRow("decimal comma") << "de_DE" << qint64(12400000) << "12,4 MB";
    }

    void formatSize()
    {
        QFETCH(QString, locale);
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(FtpProgress::FormatSize(bytes, QLocale(locale)), text);
    }

    // Speed and time left from the recent past: nothing in the first seconds, honest after
    // a continued start, slower at once while nothing arrives, "none" once nothing moved for
    // the whole window, and slower again when the speed drops.
    void recentRate()
    {
        FtpProgress::RecentRate rate(10000, 3000);
        rate.restart(0, 500); // 500 bytes were on the server before
        QCOMPARE(rate.remainingMs(0, 2000), std::nullopt);
        rate.add(1000, 1000); // a burst into the buffers: no estimate from it yet
        QCOMPARE(rate.remainingMs(1000, 2000), std::nullopt);
        QCOMPARE(rate.bytesPerSecond(2999), std::nullopt);
        rate.add(3000, 1100); // 600 bytes in 3 s, 900 left
        QCOMPARE(rate.bytesPerSecond(3000), std::optional<double>(200.0));
        QCOMPARE(rate.remainingMs(3000, 2000), std::optional<qint64>(4500));
        QCOMPARE(rate.lastMoveMs(), qint64(3000));
        // Nothing arrives: asked a second later, the speed is lower and the time longer.
        QCOMPARE(rate.bytesPerSecond(4000), std::optional<double>(150.0));
        QCOMPARE(rate.remainingMs(4000, 2000), std::optional<qint64>(6000));
        rate.add(14000, 1100); // nothing for eleven seconds
        QCOMPARE(rate.remainingMs(14000, 2000), std::nullopt);
        QCOMPARE(rate.bytesPerSecond(14000), std::optional<double>(0.0));
        QCOMPARE(rate.lastMoveMs(), qint64(3000));
        rate.add(15000, 1200); // 100 bytes in the last 12 s of the window
        QCOMPARE(rate.remainingMs(15000, 2000), std::optional<qint64>(96000));
        rate.add(16000, 2000);
        QCOMPARE(rate.remainingMs(16000, 2000), std::optional<qint64>(0));

        QCOMPARE(FtpProgress::StallNoticeMs(60000), qint64(20000));
        QCOMPARE(FtpProgress::StallNoticeMs(3000), qint64(1000));
        QCOMPARE(FtpProgress::StallText(20400, 60000),
                 QStringLiteral("No data moved for 20 s; waiting up to 60 s"));
        QCOMPARE(FtpProgress::StallText(700, 2500),
                 QStringLiteral("No data moved for 1 s; waiting up to 3 s"));
        QCOMPARE(FtpProgress::RetryText(45, 14200, 2, 3),
                 QStringLiteral("Connection lost at 45%; trying again in 15 s (attempt 2 of 3)"));
        QCOMPARE(FtpProgress::ContinuingText(12400000),
                 QStringLiteral("Continuing from ") + FtpProgress::FormatSize(12400000));
    }

    // A store that stalls once: the stall shows while it lasts (first, before the counts
    // and the archive), the pause before the next attempt counts down, the next attempt says where
    // it continues, and no line names the temporary file.
    void stallRetryAndResumeLines()
    {
        const QString name = QStringLiteral("M42 2012-09-22 21-05.zip");
        SampledWindow w;
        const bool whole =
            uploadThroughFault(w, QStringLiteral("stall-once-after:300000"), name, 2 * 1024 * 1024,
                               3, [](TDMFtp& dm) { dm.RetryPausesMs = {1500}; });
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(w.uploadError.isEmpty(), qPrintable(w.uploadError));
        const QString all = w.texts.join(u'|');
        const QRegularExpression stall(
            QStringLiteral(
                "^No data moved for [12] s; waiting up to 2 s   \\d+\\.\\d MB  /  2\\.1 MB   ") +
            QRegularExpression::escape(name) + u'$');
        QVERIFY2(!w.texts.filter(stall).isEmpty(), qPrintable(all));
        for (const int left : {2, 1})
            QVERIFY2(!w.texts
                          .filter(QRegularExpression(
                              QStringLiteral("^Connection lost at [1-9]\\d?%; trying again in %1 s "
                                             "\\(attempt 2 of 4\\)$")
                                  .arg(left)))
                          .isEmpty(),
                     qPrintable(all));
        QVERIFY2(!w.shown
                      .filter(QRegularExpression(
                          QStringLiteral("^Continuing from \\d+\\.\\d kB \\(attempt 2 of 4\\)$")))
                      .isEmpty(),
                 qPrintable(w.shown.join(u'|')));
        QVERIFY2(w.texts.filter(QStringLiteral(".part")).isEmpty(), qPrintable(all));
        QVERIFY2(w.shown.filter(QStringLiteral(".part")).isEmpty(), qPrintable(all));
        QVERIFY(whole);
    }

    // A store that breaks before its first progress report: the countdown before the next
    // attempt names how far the store had come, as the message before it does, not 0%.
    void retryLineAfterBreakBeforeAnyReport()
    {
        SampledWindow w;
        uploadThroughFault(w, QStringLiteral("drop-once-after:12000000"), QStringLiteral("M31.zip"),
                           16 * 1024 * 1024, 2, [](TDMFtp& dm) {
                               // No report but the final one: counts that move go out within
                               // a tenth of the stall limit whatever the interval, so that
                               // limit is long here too.
                               dm.Ftp.setProgressInterval(60000);
                               dm.Ftp.setStallTimeout(600000);
                               dm.RetryPausesMs = {1000};
                           });
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(w.uploadError.isEmpty(), qPrintable(w.uploadError));
        const QStringList retry = w.texts.filter(
            QRegularExpression(QStringLiteral("^Connection lost at \\d+%; trying again in 1 s")));
        QVERIFY2(!retry.isEmpty(), qPrintable(w.texts.join(u'|')));
        QVERIFY2(!retry.first().startsWith(QStringLiteral("Connection lost at 0%")),
                 qPrintable(retry.first()));
    }

    // A server that reads slowly but steadily, with reports asked for at most every minute:
    // the status line follows the count the server confirmed, and never says that nothing
    // moved for longer than the stall limit while the store goes on.
    void slowStoreLine()
    {
        SampledWindow w;
        // No retries: a cut store would fail the upload.
        uploadThroughFault(w, QStringLiteral("slow-read:2000000"), QStringLiteral("M33.zip"),
                           200 * 1024, 0, [](TDMFtp& dm) { dm.Ftp.setProgressInterval(60000); });
        if (QTest::currentTestFailed())
            return;
        const QString all = w.texts.join(u'|');
        QVERIFY2(w.uploadError.isEmpty(), qPrintable(w.uploadError));
        const QRegularExpression line(
            QStringLiteral("^\\d\\.\\d MB  /  0\\.2 MB   .* left   M33\\.zip$"));
        const QRegularExpression stall(
            QStringLiteral("^No data moved for (\\d+) s; waiting up to (\\d+) s   "));
        for (const QString& text : std::as_const(w.texts)) {
            if (const auto m = stall.match(text); m.hasMatch())
                QVERIFY2(m.captured(1).toInt() <= m.captured(2).toInt(), qPrintable(text));
        }
        QVERIFY2(!w.texts.filter(line).isEmpty(), qPrintable(all));
        // The line and the caption follow each count: the percentages show how many came.
        const QSet<QString> percents(w.captions.cbegin(), w.captions.cend());
        QVERIFY2(percents.size() >= 6, qPrintable(w.captions.join(u'|')));
    }

    // Counts in megabytes with one decimal, the speed, the time "left", the archive last;
    // "--" for what is not known yet.
    void statusText_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<double>("rate");   // below 0: not known yet
        QTest::addColumn<qint64>("leftMs"); // below 0: not known yet
        QTest::addColumn<QString>("text");
        QTest::newRow("under way")
            << "en_US" << qint64(12449999) << qint64(48000000) << 3.2e6 << qint64(110000)
            << "12.4 MB  /  48.0 MB   3.2 MB/s   0:01:50 left   A.zip";
        QTest::newRow("first seconds")
            << "en_US" << qint64(60000) << qint64(48000000) << -1.0 << qint64(-1)
            << "0.1 MB  /  48.0 MB   -- MB/s   -- left   A.zip";
        QTest::newRow("slow line") << "en_US" << qint64(0) << qint64(999) << 48000.0 << qint64(0)
                                   << "0.0 MB  /  0.0 MB   48.0 kB/s   0:00:00 left   A.zip";
        QTest::newRow("5 GiB, grouped")
            << "en_US" << 5LL * 1024 * 1024 * 1024 << 5LL * 1024 * 1024 * 1024 << 1.26e9
            << qint64(0) << "5,368.7 MB  /  5,368.7 MB   1.3 GB/s   0:00:00 left   A.zip";
        QTest::newRow("decimal comma")
            << "de_DE" << qint64(1260000) << qint64(2500000) << 1.26e6 << qint64(1000)
            << "1,3 MB  /  2,5 MB   1,3 MB/s   0:00:01 left   A.zip";
    }

    void statusText()
    {
        QFETCH(QString, locale);
        QFETCH(qint64, sent);
        QFETCH(qint64, total);
        QFETCH(double, rate);
        QFETCH(qint64, leftMs);
        QFETCH(QString, text);
        QCOMPARE(FtpProgress::StatusText(QStringLiteral("A.zip"), sent, total,
                                         rate < 0 ? std::nullopt : std::optional<double>(rate),
                                         leftMs < 0 ? std::nullopt : std::optional<qint64>(leftMs),
                                         QLocale(locale)),
                 text);
    }

    // 64-bit counts: a bar that fits its int range, the right percentage and counts.
    void progressBeyond2GiB()
    {
        SampledWindow w;
        TDMFtp dm(&w.form, w.uploadError, w.bar, w.panel, &w.form);
        dm.ZipFile = QStringLiteral("Big.zip");
        const qint64 total = 5LL * 1024 * 1024 * 1024 + 4;
        dm.FtpWorkBegin(total);
        QCOMPARE(dm.TotalBytes, total);
        QVERIFY(w.bar->maximum() > 1000000 && w.bar->maximum() <= INT_MAX);
        QCOMPARE(w.bar->value(), 0);

        dm.FtpWork(total / 2);
        QVERIFY(qAbs(double(w.bar->value()) / w.bar->maximum() - 0.5) < 1e-6);
        QCOMPARE(w.form.windowTitle(), QStringLiteral("Nebulift   (50%)"));
        QVERIFY2(w.panel->text().startsWith(FtpProgress::CountsText(total / 2, total) +
                                            QStringLiteral("   ")),
                 qPrintable(w.panel->text()));
        QVERIFY2(w.panel->text().endsWith(QStringLiteral(" left   Big.zip")),
                 qPrintable(w.panel->text()));

        dm.FtpWork(total);
        QCOMPARE(w.bar->value(), w.bar->maximum());
        QCOMPARE(w.form.windowTitle(), QStringLiteral("Nebulift   (100%)"));
        dm.FtpWorkEnd();
        QCOMPARE(w.form.windowTitle(), QStringLiteral("Nebulift"));
        QCOMPARE(w.panel->text(), QString());
    }

    void zeroCounts()
    {
        SampledWindow w;
        TDMFtp dm(&w.form, w.uploadError, w.bar, w.panel, &w.form);
        dm.ZipFile = QStringLiteral("E.zip");
        dm.FtpWorkBegin(0);
        dm.FtpWork(0);
        QCOMPARE(w.panel->text(), FtpProgress::StatusText(QStringLiteral("E.zip"), 0, 0,
                                                          std::nullopt, std::nullopt));
        QCOMPARE(w.form.windowTitle(), QStringLiteral("Nebulift"));
        dm.FtpWorkBegin(1000);
        dm.FtpWork(0);
        QVERIFY2(w.panel->text().contains(QStringLiteral("   -- left   ")),
                 qPrintable(w.panel->text()));
        QCOMPARE(w.form.windowTitle(), QStringLiteral("Nebulift   (0%)"));
    }

    void upload_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("0 B") << qint64(0);
        QTest::newRow("1 B") << qint64(1);
        QTest::newRow("48 MB") << qint64(48 * 1024 * 1024 + 5);
    }

    void upload()
    {
        QFETCH(qint64, size);
        FtpServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QDir(server.root()).mkpath(QStringLiteral("incoming"));
        QTemporaryDir local;
        const QString name = QStringLiteral("M42 2012-09-22 21-05.zip");
        RandomFile(local.filePath(name), size);

        SampledWindow w;
        w.uploadError = QStringLiteral("old error");
        {
            TDMFtp dm(&w.form, w.uploadError, w.bar, w.panel, &w.form);
            // Report every count and look often: loopback is fast.
            dm.Ftp.setProgressInterval(0);
            dm.Ftp.setIdleInterval(1);
            SetAccount(dm.Ftp, server.hostPort(), server.user(), server.password());
            dm.Upload(local.filePath(name), QStringLiteral("incoming"));
            QCOMPARE(dm.ZipFile, name);
            QCOMPARE(dm.TotalBytes, size);
        }

        const QString path = local.path() + u'/' + name;
        QCOMPARE(w.uploadError, QString());
        QCOMPARE(TestSupport::Sha256(server.root() + QStringLiteral("/incoming/") + name),
                 TestSupport::Sha256(path));
        // The archive's path first, then where it went.
        QCOMPARE(w.panel->text(), QStringLiteral("Upload OK: ") + path + QStringLiteral(" to ") +
                                      server.hostPort() + QStringLiteral("/incoming"));
        // Connecting comes first, naming the server, then the upload itself.
        const qsizetype connecting =
            w.texts.indexOf(QStringLiteral("Connecting to %1...").arg(server.hostPort()));
        QVERIFY2(connecting >= 0, qPrintable(w.texts.join(u'|')));
        QVERIFY2(w.texts.indexOf(QStringLiteral("Uploading ") + path) > connecting,
                 qPrintable(w.texts.join(u'|')));
        QCOMPARE(w.panel->toolTip(), w.panel->text());
        QCOMPARE(w.form.windowTitle(), QStringLiteral("Nebulift"));
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
        QCOMPARE(w.bar->value(), w.bar->maximum());

        // Progress texts and caption percentages while the bytes went out.
        const QRegularExpression progress(QRegularExpression::anchoredPattern(
            QStringLiteral("\\S+ MB  /  \\S+ MB   \\S+ \\S*B/s   \\d{1,2}:\\d\\d:\\d\\d left   ") +
            QRegularExpression::escape(name)));
        if (size > 0) {
            QVERIFY2(!w.texts.filter(progress).isEmpty(), qPrintable(w.texts.join(u'|')));
            QVERIFY2(
                !w.captions.filter(QRegularExpression(QStringLiteral("^Nebulift   \\(\\d+%\\)$")))
                     .isEmpty(),
                qPrintable(w.captions.join(u'|')));
        }
        if (size > 1024 * 1024)
            QVERIFY2(
                !w.captions.filter(QRegularExpression(QStringLiteral("\\(([1-9]|[1-9]\\d)%\\)")))
                     .isEmpty(),
                qPrintable(w.captions.join(u'|')));
        QVERIFY(w.ticks > 0);
    }

    void noStatusPanel()
    {
        FtpServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QTemporaryDir local;
        RandomFile(local.filePath(QStringLiteral("A.zip")), 300000);
        SampledWindow w;
        TDMFtp dm(&w.form, w.uploadError, w.bar, nullptr, &w.form);
        dm.Ftp.setProgressInterval(0);
        SetAccount(dm.Ftp, server.hostPort(), server.user(), server.password());
        dm.Upload(local.filePath(QStringLiteral("A.zip")), QString());
        QCOMPARE(w.uploadError, QString());
        QCOMPARE(w.panel->text(), QStringLiteral("before"));
        QVERIFY2(w.captions.filter(QStringLiteral("%")).isEmpty(),
                 qPrintable(w.captions.join(u'|')));
        QCOMPARE(w.bar->maximum(), 300000);
        QCOMPARE(w.bar->value(), 300000);
        QVERIFY(QFile::exists(server.root() + QStringLiteral("/A.zip")));
    }

    void emptyArchiveName()
    {
        FtpServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        SampledWindow w;
        w.uploadError = QStringLiteral("old error");
        TDMFtp dm(&w.form, w.uploadError, w.bar, w.panel, &w.form);
        w.form.setWindowTitle(QStringLiteral("changed"));
        SetAccount(dm.Ftp, server.hostPort(), server.user(), server.password());
        dm.Upload(m_files.path() + u'/', QString());
        QCOMPARE(w.uploadError, QStringLiteral("old error"));
        QCOMPARE(w.form.windowTitle(), QStringLiteral("Nebulift"));
        QCOMPARE(w.panel->text(), QStringLiteral("before"));
        QCOMPARE(server.log(), QStringList());
    }

private:
    // Uploads a random archive of `bytes` named `name` into "incoming" on a test server with
    // `fault`, through `w`, which records what the window showed; `tune` sets the upload
    // module's limits and pauses first. Returns whether the server then holds the archive
    // byte for byte. A server that does not start fails the test.
    bool uploadThroughFault(SampledWindow& w, const QString& fault, const QString& name,
                            qint64 bytes, int retries, const std::function<void(TDMFtp&)>& tune)
    {
        FtpServer::Options options;
        options.fault = fault;
        FtpServer server(options);
        if (!server.isRunning()) {
            QTest::qFail(qPrintable(server.errorString()), __FILE__, __LINE__);
            return false;
        }
        QDir(server.root()).mkpath(QStringLiteral("incoming"));
        QTemporaryDir local;
        const QString path = RandomFile(local.filePath(name), bytes);
        {
            TDMFtp dm(&w.form, w.uploadError, w.bar, w.panel, &w.form);
            w.prepare(dm, retries);
            tune(dm);
            SetAccount(dm.Ftp, server.hostPort(), server.user(), server.password());
            dm.Upload(path, QStringLiteral("incoming"));
        }
        return TestSupport::Sha256(server.root() + QStringLiteral("/incoming/") + name) ==
               TestSupport::Sha256(path);
    }

    QTemporaryDir m_files;
};

NEBULIFT_TEST_MAIN(TestDMFtp)
#include "tst_dmftp.moc"
