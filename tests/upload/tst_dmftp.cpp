// The upload module: its texts under several locales, the caption and progress bar, and
// whole uploads against a real pyftpdlib server on loopback, successful and failing.

#include "tests/support/Checks.h"
#include "tests/support/FtpServer.h"
#include "tests/support/FtpTestHelpers.h"
#include "tests/support/TestMain.h"
#include "tests/support/UploadWindow.h"
#include "upload/DMFtpData.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

using TestSupport::FtpServer;
using TestSupport::RandomFile;
using TestSupport::SetAccount;

namespace {

// The caller's window, plus what it showed during an upload. A 0 ms timer samples the
// label on every pass of the event loop, so it also proves that the window kept processing
// events.
struct Window : TestSupport::UploadWindow
{
    QStringList texts;
    QStringList captions;
    int ticks = 0;
    int beats = 0;
    QTimer sampler;
    QTimer heartbeat; // a timer of the window's own, as a clock or the scan timer would be

    Window()
    {
        QObject::connect(&form, &QWidget::windowTitleChanged,
                         [this](const QString& title) { captions << title; });
        sampler.setInterval(0);
        QObject::connect(&sampler, &QTimer::timeout, [this] {
            ++ticks;
            if (texts.isEmpty() || texts.last() != panel->text())
                texts << panel->text();
        });
        sampler.start();
        heartbeat.setInterval(100);
        QObject::connect(&heartbeat, &QTimer::timeout, [this] { ++beats; });
        heartbeat.start();
    }
};

} // namespace

class TestDMFtp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_files.isValid()); }

    void formatCount_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("number");    // after trimming
        QTest::addColumn<bool>("leadingBlank"); // symbol, blank, number

        QTest::newRow("en_US symbol first") << "en_US" << qint64(1234567) << "1,234,567" << false;
        QTest::newRow("en_US zero") << "en_US" << qint64(0) << "0" << false;
        QTest::newRow("en_US 3 GiB") << "en_US" << qint64(3221225472) << "3,221,225,472" << false;
        QTest::newRow("en_GB") << "en_GB" << qint64(999) << "999" << false;
        QTest::newRow("ja_JP") << "ja_JP" << qint64(1234567) << "1,234,567" << false;
        QTest::newRow("de_DE symbol after") << "de_DE" << qint64(1234567) << "1.234.567" << false;
        QTest::newRow("it_IT symbol after") << "it_IT" << qint64(7) << "7" << false;
        QTest::newRow("fr_FR narrow blanks")
            << "fr_FR" << qint64(1234567) << "1\u202f234\u202f567" << false;
        QTest::newRow("de_CH long symbol after")
            << "de_CH" << qint64(1234567) << "1’234’567" << false;
        QTest::newRow("nl_NL symbol blank number")
            << "nl_NL" << qint64(1234567) << "1.234.567" << true;
        QTest::newRow("pt_BR two-letter symbol, blank")
            << "pt_BR" << qint64(1234567) << "1.234.567" << true;
        QTest::newRow("C") << "C" << qint64(1234567) << "1234567" << false;
    }

    void formatCount()
    {
        QFETCH(QString, locale);
        QFETCH(qint64, count);
        QFETCH(QString, number);
        QFETCH(bool, leadingBlank);
        const QString text = FtpProgress::FormatCount(count, QLocale(locale));
        QCOMPARE(text.trimmed(), number);
        QCOMPARE(!text.isEmpty() && text.front().isSpace(), leadingBlank);
        QVERIFY(!text.back().isSpace());
    }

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

    // Time left from the recent past: honest after a continued start, "none" once nothing
    // moved for the whole window, and slower again when the speed drops.
    void recentRate()
    {
        FtpProgress::RecentRate rate(10000);
        rate.restart(0, 500); // 500 bytes were on the server before
        QCOMPARE(rate.remainingMs(0, 1000), std::nullopt);
        rate.add(1000, 600); // 100 bytes in a second, 400 left
        QCOMPARE(rate.remainingMs(1000, 1000), std::optional<qint64>(4000));
        QCOMPARE(rate.lastMoveMs(), qint64(1000));
        rate.add(11000, 600); // nothing for ten seconds
        QCOMPARE(rate.remainingMs(11000, 1000), std::nullopt);
        QCOMPARE(rate.lastMoveMs(), qint64(1000));
        rate.add(12000, 700); // 100 bytes in the last 11 s of the window
        QCOMPARE(rate.remainingMs(12000, 1000), std::optional<qint64>(33000));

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

    // A store that stalls once: the stall shows while it lasts (with "--" for the time
    // left), the pause before the next attempt counts down, the next attempt says where it
    // continues, and no line names the temporary file.
    void stallRetryAndResumeLines()
    {
        FtpServer::Options options;
        options.fault = QStringLiteral("stall-once-after:300000");
        FtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QDir(server.root()).mkpath(QStringLiteral("incoming"));
        QTemporaryDir local;
        const QString name = QStringLiteral("M42 2012-09-22 21-05.zip");
        const QString path = RandomFile(local.filePath(name), 2 * 1024 * 1024);
        Window w;
        {
            TDMFtp dm(&w.form, w.uploadError, w.bar, w.panel, &w.form);
            w.prepare(dm, 3);
            dm.Ftp.setStallTimeout(3000);
            dm.RetryPausesMs = {2500};
            SetAccount(dm.Ftp, server.hostPort(), server.user(), server.password());
            dm.Upload(path, QStringLiteral("incoming"));
        }
        QVERIFY2(w.uploadError.isEmpty(), qPrintable(w.uploadError));
        const QString all = w.texts.join(u'|');
        const QRegularExpression stall(QRegularExpression::escape(name) +
                                       QStringLiteral(": .*   \\(--\\)   No data moved for [12] s; "
                                                      "waiting up to 3 s$"));
        QVERIFY2(!w.texts.filter(stall).isEmpty(), qPrintable(all));
        for (const int left : {3, 2, 1})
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
        QCOMPARE(TestSupport::Sha256(server.root() + QStringLiteral("/incoming/") + name),
                 TestSupport::Sha256(path));
    }

    // A store that breaks before its first progress report: the countdown before the next
    // attempt names how far the store had come, as the message before it does, not 0%.
    void retryLineAfterBreakBeforeAnyReport()
    {
        FtpServer::Options options;
        options.fault = QStringLiteral("drop-once-after:12000000");
        FtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QDir(server.root()).mkpath(QStringLiteral("incoming"));
        QTemporaryDir local;
        const QString path =
            RandomFile(local.filePath(QStringLiteral("M31.zip")), 16 * 1024 * 1024);
        Window w;
        {
            TDMFtp dm(&w.form, w.uploadError, w.bar, w.panel, &w.form);
            w.prepare(dm, 2);
            // No report but the final one: counts that move go out within a tenth of the
            // stall limit whatever the interval, so that limit is long here too.
            dm.Ftp.setProgressInterval(60000);
            dm.Ftp.setStallTimeout(600000);
            dm.RetryPausesMs = {1000};
            SetAccount(dm.Ftp, server.hostPort(), server.user(), server.password());
            dm.Upload(path, QStringLiteral("incoming"));
        }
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
        FtpServer::Options options;
        options.fault = QStringLiteral("slow-read:2000000");
        FtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QDir(server.root()).mkpath(QStringLiteral("incoming"));
        QTemporaryDir local;
        const QString path = RandomFile(local.filePath(QStringLiteral("M33.zip")), 300 * 1024);
        Window w;
        {
            TDMFtp dm(&w.form, w.uploadError, w.bar, w.panel, &w.form);
            w.prepare(dm, 0); // a cut store would fail the upload
            dm.Ftp.setProgressInterval(60000);
            SetAccount(dm.Ftp, server.hostPort(), server.user(), server.password());
            dm.Upload(path, QStringLiteral("incoming"));
        }
        const QString all = w.texts.join(u'|');
        QVERIFY2(w.uploadError.isEmpty(), qPrintable(w.uploadError));
        const QRegularExpression count(QStringLiteral("^M33\\.zip: ([\\d,]+)  /  307,200"));
        const QRegularExpression stall(
            QStringLiteral("No data moved for (\\d+) s; waiting up to (\\d+) s$"));
        QSet<QString> counts;
        for (const QString& text : std::as_const(w.texts)) {
            if (const auto m = count.match(text); m.hasMatch())
                counts << m.captured(1);
            if (const auto m = stall.match(text); m.hasMatch())
                QVERIFY2(m.captured(1).toInt() <= m.captured(2).toInt(), qPrintable(text));
        }
        QVERIFY2(counts.size() >= 6, qPrintable(all));
    }

    void statusText()
    {
        using namespace FtpProgress;
        const QLocale us(QStringLiteral("en_US"));
        QCOMPARE(StatusText(QStringLiteral("A.zip"), 1234, 5678, 10000, us),
                 QStringLiteral("A.zip: 1,234  /  5,678   (0:00:10)"));
        QCOMPARE(StatusText(QStringLiteral("A.zip"), 0, 5678, std::nullopt, us),
                 QStringLiteral("A.zip: 0  /  5,678"));
        // Symbol, blank, number: both counts start with a blank, so two after the colon.
        const QString nl =
            StatusText(QStringLiteral("A.zip"), 1234, 5678, 0, QLocale(QStringLiteral("nl_NL")));
        QVERIFY2(nl.startsWith(QStringLiteral("A.zip: ")) && nl.at(7).isSpace(), qPrintable(nl));
        QVERIFY2(nl.contains(QStringLiteral("  / ")) && nl.at(nl.indexOf(u'/') + 2).isSpace(),
                 qPrintable(nl));
    }

    // 64-bit counts: a bar that fits its int range, the right percentage and counts.
    void progressBeyond2GiB()
    {
        Window w;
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
        QVERIFY2(w.panel->text().startsWith(
                     QStringLiteral("Big.zip: ") + FtpProgress::FormatCount(total / 2) +
                     QStringLiteral("  /  ") + FtpProgress::FormatCount(total) +
                     QStringLiteral("   (")),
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
        Window w;
        TDMFtp dm(&w.form, w.uploadError, w.bar, w.panel, &w.form);
        dm.ZipFile = QStringLiteral("E.zip");
        dm.FtpWorkBegin(0);
        dm.FtpWork(0);
        QCOMPARE(w.panel->text(), QStringLiteral("E.zip: ") + FtpProgress::FormatCount(0) +
                                      QStringLiteral("  /  ") + FtpProgress::FormatCount(0));
        QCOMPARE(w.form.windowTitle(), QStringLiteral("Nebulift"));
        dm.FtpWorkBegin(1000);
        dm.FtpWork(0);
        QVERIFY2(!w.panel->text().contains(u'('), qPrintable(w.panel->text()));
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

        Window w;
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
            QRegularExpression::escape(name) +
            QStringLiteral(": \\S.*  /  \\S.*   \\(\\d{1,2}:\\d\\d:\\d\\d\\)")));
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
        Window w;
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
        Window w;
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

    void failures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("account"); // "", "ro", "bad"
        QTest::addColumn<QString>("hostDir");
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("words");
        // The panel's last text: "before" (nothing was tried), "connecting" (failed before
        // "Uploading"), "" (anything after that, but never "Upload OK").
        QTest::addColumn<QString>("panel");
        QTest::addColumn<bool>("nothingSent");

        QTest::newRow("login refused") << ""
                                       << "bad"
                                       << "incoming"
                                       << "A.zip" << qint64(10) << "refused: 530"
                                       << "connecting" << false;
        QTest::newRow("remote folder missing") << ""
                                               << ""
                                               << "missing"
                                               << "A.zip" << qint64(10) << "\"missing\""
                                               << "connecting" << false;
        QTest::newRow("store refused") << ""
                                       << "ro"
                                       << "incoming"
                                       << "A.zip" << qint64(10) << "refused: 550"
                                       << "" << false;
        QTest::newRow("connection refused") << "closed"
                                            << ""
                                            << "incoming"
                                            << "A.zip" << qint64(10) << "connection refused"
                                            << "connecting" << false;
        QTest::newRow("local archive missing") << ""
                                               << ""
                                               << "incoming"
                                               << "Gone.zip" << qint64(-1) << "Gone.zip"
                                               << "" << false;
        QTest::newRow("dropped mid-transfer") << "drop-after:200000"
                                              << ""
                                              << "incoming"
                                              << "A.zip" << qint64(6 * 1024 * 1024) << "lost"
                                              << "" << false;
        QTest::newRow("mute after login") << "mute-after-login"
                                          << ""
                                          << "incoming"
                                          << "A.zip" << qint64(10) << "stopped answering"
                                          << "connecting" << false;
        QTest::newRow("mute during store") << "mute-during-stor"
                                           << ""
                                           << "incoming"
                                           << "A.zip" << qint64(1000) << "did not confirm"
                                           << "" << false;
        QTest::newRow("server out of space during store")
            << "reply-during-stor:452:100000"
            << ""
            << "incoming"
            << "A.zip" << qint64(4 * 1024 * 1024) << "failed ("
            << "" << false;
        QTest::newRow("server ends the session during store")
            << "reply-during-stor:421:100000"
            << ""
            << "incoming"
            << "A.zip" << qint64(4 * 1024 * 1024) << ": 421 "
            << "" << false;
        // libcurl takes any 421 for a timeout; the message carries the server's words.
        QTest::newRow("421 as the greeting")
            << "greet-with:421"
            << ""
            << "incoming"
            << "A.zip" << qint64(10) << "while logging in: 421 Service not available"
            << "connecting" << false;
        QTest::newRow("421 in reply to STOR")
            << "reply-to-stor:421"
            << ""
            << "incoming"
            << "A.zip" << qint64(10) << "): 421 Service not available"
            << "" << false;
        QTest::newRow("CR LF in remote folder") << ""
                                                << ""
                                                << "incoming\r\nDELE x"
                                                << "A.zip" << qint64(10) << "remote folder"
                                                << "before" << true;
        QTest::newRow("LF in archive name") << ""
                                            << ""
                                            << "incoming"
                                            << "A.zip\nDELE x" << qint64(-1) << "archive name"
                                            << "before" << true;
        QTest::newRow("CR in server") << "crserver"
                                      << ""
                                      << "incoming"
                                      << "A.zip" << qint64(10) << "FTP server name"
                                      << "before" << true;
        QTest::newRow("no server") << "noserver"
                                   << ""
                                   << "incoming"
                                   << "A.zip" << qint64(10) << "No FTP server is set"
                                   << "before" << true;
    }

    void failures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, account);
        QFETCH(QString, hostDir);
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(QString, words);
        QFETCH(QString, panel);
        QFETCH(bool, nothingSent);

        FtpServer::Options options;
        if (fault.contains(u'-'))
            options.fault = fault;
        FtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QDir(server.root()).mkpath(QStringLiteral("incoming"));
        QTemporaryDir local;
        if (size >= 0)
            RandomFile(local.filePath(name), size);

        QString host = server.hostPort();
        if (fault == u"closed")
            host = QStringLiteral("127.0.0.1:%1").arg(FtpServer::closedPort());
        else if (fault == u"crserver")
            host += QStringLiteral("\r\nSITE x");
        else if (fault == u"noserver")
            host = QStringLiteral("  ");

        Window w;
        w.uploadError = QStringLiteral("old error");
        QElapsedTimer clock;
        clock.start();
        {
            TDMFtp dm(&w.form, w.uploadError, w.bar, w.panel, &w.form);
            TestSupport::ShortLimits(dm.Ftp);
            dm.Retries = 0; // each row is one failure; continuing is tested below
            SetAccount(dm.Ftp, host, account == u"ro" ? server.readOnlyUser() : server.user(),
                       account == u"ro"    ? server.readOnlyPassword()
                       : account == u"bad" ? QStringLiteral("wrong")
                                           : server.password());
            dm.Upload(local.filePath(name), hostDir);
            QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
        }
        qInfo().noquote() << w.uploadError;
        QVERIFY2(w.uploadError.contains(words), qPrintable(w.uploadError));
        QVERIFY2(!w.uploadError.contains(QStringLiteral("no reply within")) ||
                     fault.startsWith(QStringLiteral("mute-")),
                 qPrintable(w.uploadError));
        QCOMPARE(w.form.windowTitle(), QStringLiteral("Nebulift"));
        if (panel == u"before")
            QCOMPARE(w.panel->text(), QStringLiteral("before"));
        else if (panel == u"connecting")
            QCOMPARE(w.panel->text(), QStringLiteral("Connecting to %1...").arg(host));
        else
            QVERIFY(!w.panel->text().startsWith(QStringLiteral("Upload OK")));
        if (nothingSent)
            QCOMPARE(server.log(), QStringList());
        // A server that stops answering costs the reply limit (2 s here), not minutes, and
        // the window's timers keep firing meanwhile.
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(elapsed < 20000, qPrintable(QString::number(elapsed)));
        if (elapsed > 1500)
            QVERIFY2(w.beats >= 5,
                     qPrintable(QStringLiteral("%1 beats in %2 ms").arg(w.beats).arg(elapsed)));
    }

    // The archive arrives under its own name only complete and checked; a store that broke
    // off is continued from what the server holds; a refusal is final.
    void delivery_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("rename");
        QTest::addColumn<int>("retries");
        QTest::addColumn<QString>("error"); // empty: the upload must succeed
        QTest::addColumn<int>("continued"); // APPE commands the server must have seen
        // Bytes of a stale ".part" the server holds before the upload (0: none).
        QTest::addColumn<qint64>("stale");

        const qint64 mb = 1024 * 1024;
        QTest::newRow("plain") << "" << 3 * mb << true << 3 << "" << 0 << qint64(0);
        QTest::newRow("plain, no rename") << "" << 3 * mb << false << 3 << "" << 0 << qint64(0);
        QTest::newRow("cut three times")
            << "drop-after:1000000" << 3 * mb + 500000 << true << 3 << "" << 3 << qint64(0);
        QTest::newRow("cut more often than retried") << "drop-after:1000000" << 6 * mb << true << 2
                                                     << "lost while storing" << 2 << qint64(0);
        QTest::newRow("stalls once")
            << "stall-once-after:300000" << 2 * mb << true << 3 << "" << 1 << qint64(0);
        // Without a checksum nothing could catch bytes continued at a wrong SIZE: the retry
        // stores the whole archive again.
        QTest::newRow("stalls once, size the only check")
            << "stall-once-after:300000 checksums:none" << 2 * mb << true << 3 << "" << 0
            << qint64(0);
        // What the server holds is more than this archive: nothing of it can be continued,
        // the retry stores the whole archive again.
        QTest::newRow("larger stale part, retried")
            << "ignore-stor-once" << 1 * mb << true << 3 << "" << 0 << 1 * mb + 1000;
        QTest::newRow("server out of space: no retry")
            << "reply-during-stor:452:100000" << 2 * mb << true << 3 << "452" << 0 << qint64(0);
        // Checked by size where the server offers no checksum. More on the server than in
        // the archive is not called incomplete.
        QTest::newRow("server reports a wrong size")
            << "checksums:none wrong-size" << 1 * mb << true << 3 << "is larger than the archive"
            << 0 << qint64(0);
        QTest::newRow("server reports one byte less")
            << "checksums:none wrong-size:-1" << 1 * mb << true << 3 << "the upload is incomplete"
            << 0 << qint64(0);
        QTest::newRow("size only, final name differs after the rename")
            << "checksums:none truncate-after-rename" << 1 * mb << true << 3 << "after the rename"
            << 0 << qint64(0);
        QTest::newRow("server refuses the rename")
            << "refuse-rename" << 1 * mb << true << 3 << "Renaming" << 0 << qint64(0);
        // The rename worked, but the final name holds another size than the file checked.
        QTest::newRow("final name differs after the rename")
            << "truncate-after-rename" << 1 * mb << true << 3 << "after the rename" << 0
            << qint64(0);
    }

    void delivery()
    {
        QFETCH(QString, fault);
        QFETCH(qint64, size);
        QFETCH(bool, rename);
        QFETCH(int, retries);
        QFETCH(QString, error);
        QFETCH(int, continued);
        QFETCH(qint64, stale);

        FtpServer::Options options;
        options.fault = fault;
        FtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QDir(server.root()).mkpath(QStringLiteral("incoming"));
        QTemporaryDir local;
        const QString name = QStringLiteral("M42 2012-09-22 21-05.zip");
        RandomFile(local.filePath(name), size);
        // A stale file can only be under this run's own name when the token is given.
        const QString token = stale > 0 ? QStringLiteral("0badc0de") : QString();
        if (stale > 0)
            RandomFile(server.root() + QStringLiteral("/incoming/") + TDMFtp::PartName(name, token),
                       stale);

        Window w;
        QString partName;
        {
            TDMFtp dm(&w.form, w.uploadError, w.bar, w.panel, &w.form);
            w.prepare(dm, retries);
            dm.RenameUploads = rename;
            dm.PartToken = token;
            SetAccount(dm.Ftp, server.hostPort(), server.user(), server.password());
            dm.Upload(local.filePath(name), QStringLiteral("incoming"));
            QVERIFY2(
                QRegularExpression(QStringLiteral("^[0-9a-f]{8}$")).match(dm.PartToken).hasMatch(),
                qPrintable(dm.PartToken));
            partName = TDMFtp::PartName(name, dm.PartToken);
        }
        qInfo().noquote() << w.uploadError;
        const QString arrived = server.root() + QStringLiteral("/incoming/") + name;
        const QString part = server.root() + QStringLiteral("/incoming/") + partName;
        const QStringList log = server.log();
        QCOMPARE(log.filter(QStringLiteral("APPE ")).size(), continued);
        if (error.isEmpty()) {
            QVERIFY2(w.uploadError.isEmpty(), qPrintable(w.uploadError));
            QCOMPARE(TestSupport::Sha256(arrived), TestSupport::Sha256(local.filePath(name)));
            QVERIFY(!QFile::exists(part));
            QCOMPARE(partFiles(server.root() + QStringLiteral("/incoming")), QStringList());
            QCOMPARE(w.panel->text(), QStringLiteral("Upload OK: ") + local.filePath(name) +
                                          QStringLiteral(" to ") + server.hostPort() +
                                          QStringLiteral("/incoming"));
            // Checked with the server's SHA-256 before the rename, where it has one.
            QCOMPARE(log.contains(QStringLiteral("HASH ") + (rename ? partName : name)),
                     !fault.contains(QStringLiteral("checksums:none")));
            QCOMPARE(log.contains(QStringLiteral("STOR ") + (rename ? partName : name)), true);
            // The final name is checked again after the rename, by its size: the content was
            // checked under the temporary name, and the server reads the archive only once.
            if (rename)
                QCOMPARE(log.filter(QStringLiteral("RNTO ")).size(), 1);
            if (rename) {
                const QStringList afterRename =
                    log.mid(log.indexOf(QStringLiteral("RNTO ") + name));
                QVERIFY(afterRename.contains(QStringLiteral("SIZE ") + name));
                QVERIFY(!afterRename.contains(QStringLiteral("HASH ") + name));
            }
            // Each new attempt is a status line of its own, on a connection of its own.
            QCOMPARE(w.shown.filter(QStringLiteral("Trying again")).size(),
                     log.count(QStringLiteral("CONNECT")) - 1);
            QVERIFY(w.shown.filter(QStringLiteral("Trying again")).size() >= continued);
        } else {
            QVERIFY2(w.uploadError.contains(error), qPrintable(w.uploadError));
            // Whatever went wrong, nothing lies on the server under the archive's name (but
            // what the rename of a lying server left), and the local archive is still there.
            QCOMPARE(QFile::exists(arrived), fault.contains(u"truncate-after-rename"));
            QVERIFY(QFile::exists(local.filePath(name)));
            if (error == u"452")
                QCOMPARE(w.shown.filter(QStringLiteral("Trying again")).size(), 0);
        }
    }

    // A server that never answers QUIT: the upload is done and reported as such, without
    // waiting for the goodbye as long as for a reply that matters.
    void quitUnanswered()
    {
        FtpServer::Options options;
        options.fault = QStringLiteral("mute-quit");
        FtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QTemporaryDir local;
        const QString path = RandomFile(local.filePath(QStringLiteral("A.zip")), 100000);
        Window w;
        QElapsedTimer clock;
        {
            TDMFtp dm(&w.form, w.uploadError, w.bar, w.panel, &w.form);
            w.prepare(dm, 0);
            dm.Ftp.setReplyTimeout(60000);
            SetAccount(dm.Ftp, server.hostPort(), server.user(), server.password());
            clock.start();
            dm.Upload(path, QString());
        }
        QVERIFY2(w.uploadError.isEmpty(), qPrintable(w.uploadError));
        QCOMPARE(w.panel->text(), QStringLiteral("Upload OK: ") + path + QStringLiteral(" to ") +
                                      server.hostPort() + u'/');
        // The goodbye is not waited for: the server may read it a moment after.
        QTRY_VERIFY(server.log().contains(QStringLiteral("MUTED QUIT")));
        QCOMPARE(TestSupport::Sha256(server.root() + QStringLiteral("/A.zip")),
                 TestSupport::Sha256(path));
        // Bounded far below the reply limit: a hang would sit at a minute.
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    }

    // Two runs store different archives of the same name into one server folder at once
    // (two source folders packed in the same minute under one prefix, or two machines).
    // The second starts once the first one's data is on its way, and the first renames only
    // after the second has finished: each writes a file of its own, the final name holds
    // the archive renamed last, whole, and no temporary file is left.
    void sameNameAtOnce()
    {
        QTemporaryDir gate;
        const QString release = gate.filePath(QStringLiteral("release"));
        FtpServer::Options options;
        options.fault = QStringLiteral("hold-stor-until:") + release;
        FtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const QString folder = server.root() + QStringLiteral("/incoming");
        QDir(folder).mkpath(QStringLiteral("."));
        const QString name = QStringLiteral("M42 2012-09-22 21-05.zip");
        QTemporaryDir first;
        QTemporaryDir second;
        RandomFile(first.filePath(name), 3 * 1024 * 1024);
        RandomFile(second.filePath(name), 2 * 1024 * 1024 + 7);

        Window w1;
        Window w2;
        TDMFtp dm1(&w1.form, w1.uploadError, w1.bar, w1.panel, &w1.form);
        TDMFtp dm2(&w2.form, w2.uploadError, w2.bar, w2.panel, &w2.form);
        w1.prepare(dm1, 0);
        w2.prepare(dm2, 0);
        SetAccount(dm1.Ftp, server.hostPort(), server.user(), server.password());
        SetAccount(dm2.Ftp, server.hostPort(), server.user(), server.password());
        const bool overlapped = TestSupport::UploadBothAtOnce(
            dm1, first.filePath(name), dm2, second.filePath(name), QStringLiteral("incoming"), [&] {
                // The first one's data waits on the release, which lets both stores go on.
                if (!server.log().contains(QStringLiteral("HOLD")))
                    return false;
                return QFile(release).open(QIODevice::WriteOnly);
            });
        QVERIFY(overlapped);
        QVERIFY2(w1.uploadError.isEmpty(), qPrintable(w1.uploadError));
        QVERIFY2(w2.uploadError.isEmpty(), qPrintable(w2.uploadError));
        QVERIFY(dm1.PartToken != dm2.PartToken);
        const QStringList log = server.log();
        QCOMPARE(log.count(QStringLiteral("STOR ") + TDMFtp::PartName(name, dm1.PartToken)), 1);
        QCOMPARE(log.count(QStringLiteral("STOR ") + TDMFtp::PartName(name, dm2.PartToken)), 1);
        QCOMPARE(TestSupport::Sha256(folder + u'/' + name),
                 TestSupport::Sha256(first.filePath(name)));
        QCOMPARE(partFiles(folder), QStringList());
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    }

private:
    static QStringList partFiles(const QString& folder)
    {
        return QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
    }

    QTemporaryDir m_files;
};

NEBULIFT_TEST_MAIN(TestDMFtp)
#include "tst_dmftp.moc"
