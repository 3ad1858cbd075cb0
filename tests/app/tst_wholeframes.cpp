// What a job packs and under which name: only whole frames of the folder (a frame still being
// written waits, then goes with the next run; a cut FITS frame and a link are left out), a new
// archive never takes the name of a file in the folder, and nothing is packed when the
// delivery record cannot note the archive.

#include "tests/support/FtpServer.h"
#include "tests/support/ImageFolder.h"
#include "tests/support/TestMain.h"
#include "tests/support/ZipCheck.h"

#include "app/DeliveryRecord.h"
#include "app/Main.h"
#include "app/Utils.h"
#include "settings/Config.h"

#include <QDir>
#include <QSignalSpy>
#include <QTimer>

namespace {

void Store(const QString& folder, const QString& server, int settleSeconds = 10,
           int waitSeconds = 60, bool recent = false)
{
    TConfig config;
    config.LocalDir = folder;
    config.RecentFiles = recent;
    config.Hours = 1;
    config.FileExt = QStringLiteral("FIT");
    config.PrefixZipFile = QStringLiteral("M42");
    config.FtpServer = server;
    config.UserId = QStringLiteral("nebulift");
    config.Password = QStringLiteral("secret");
    config.HostDir = QStringLiteral("incoming");
    config.DeleteZip = false;
    config.SettleSeconds = settleSeconds;
    config.SettleWaitSeconds = waitSeconds;
    config.Save();
}

QStringList Texts(const QSignalSpy& spy)
{
    QStringList texts;
    for (const QList<QVariant>& call : spy)
        texts << call.at(0).toString();
    return texts;
}

// Scans at once instead of after the typing pause.
void ShowAndScan(TMainForm& form)
{
    QSignalSpy scanned(form.TimerShowFiles, &QTimer::timeout);
    form.show();
    form.TimerShowFiles->start(0);
    QTRY_COMPARE_WITH_TIMEOUT(scanned.size(), 1, 5000);
}

QStringList ListedFiles(const TMainForm& form)
{
    QStringList files;
    for (int i = 0; i < form.ListBox->count(); ++i)
        files << form.ListBox->item(i)->text();
    return files;
}

// A FITS frame whose header promises `promised` data bytes and that holds `held` of them.
QByteArray FitsPromising(qsizetype promised, qsizetype held)
{
    QByteArray frame = TestSupport::ImageFolder::fitsFrame(promised);
    frame.truncate(2880 + held);
    return frame;
}

} // namespace

class TestWholeFrames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void frameStillWrittenGoesWithTheNextRun();
    void frameThatSettlesIsWaitedFor();
    void cutFramesAndLinksAreLeftOut_data();
    void cutFramesAndLinksAreLeftOut();
    void newArchiveNeverTakesAnExistingName();
    void unwritableRecordStopsBeforePacking();
    void archiveOfARunEndedWhilePackingIsDelivered_data();
    void archiveOfARunEndedWhilePackingIsDelivered();

private:
    std::unique_ptr<TestSupport::FtpServer> m_server;
    std::unique_ptr<TestSupport::ImageFolder> m_images;
    QString m_incoming;
};

void TestWholeFrames::init()
{
    m_server = std::make_unique<TestSupport::FtpServer>();
    QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
    QVERIFY(QDir(m_server->root()).mkpath(QStringLiteral("incoming")));
    m_incoming = m_server->root() + QStringLiteral("/incoming");
    m_images = std::make_unique<TestSupport::ImageFolder>();
    for (int i = 1; i <= 3; ++i)
        m_images->addFile(QStringLiteral("M42_000%1.fit").arg(i),
                          TestSupport::ImageFolder::fitsFrame(20000, quint32(i)));
}

// A capture program appends to the last frame all the while: the run waits for it up to its
// limit, then delivers the rest with a line naming it, and keeps it for the next run, which
// packs it once it is whole even though the hours filter no longer lists it.
void TestWholeFrames::frameStillWrittenGoesWithTheNextRun()
{
    const QString growing =
        m_images->addFile(QStringLiteral("M42_0004.fit"), "SIMPLE", QDateTime::currentDateTime());
    Store(m_images->path(), m_server->hostPort(), 2, 3, true);
    QFile writer(growing);
    QVERIFY(writer.open(QIODevice::Append));
    QTimer appending;
    connect(&appending, &QTimer::timeout, [&writer] {
        writer.write(QByteArray(1000, 'x'));
        writer.flush();
    });
    appending.start(200);

    {
        TMainForm form;
        ShowAndScan(form);
        QCOMPARE(form.ListBox->count(), 4);
        QSignalSpy texts(&form, &TMainForm::StatusShown);
        form.StartButton->click();
        QVERIFY2(form.Job->UploadError.isEmpty(), qPrintable(form.Job->UploadError));
        const QString line =
            QStringLiteral("M42_0004.fit is still being written; it goes with the next run.");
        QVERIFY2(Texts(texts).contains(line), qPrintable(Texts(texts).join(u'\n')));
        QCOMPARE(form.Job->LeftOut, QStringList{line});
        QVERIFY2(form.SBarPanel->text().startsWith(QStringLiteral("Upload OK")),
                 qPrintable(form.SBarPanel->text()));
        form.close();
    }
    appending.stop();
    writer.close();
    const QStringList first = QDir(m_incoming).entryList({QStringLiteral("*.zip")});
    QCOMPARE(first.size(), 1);
    QString error;
    QCOMPARE(TestSupport::CheckedZipEntries(m_incoming + u'/' + first.first(), &error),
             (QStringList{"M42_0001.fit", "M42_0002.fit", "M42_0003.fit"}));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(DeliveryRecord().HeldFrames(m_images->path()),
             QStringList{QStringLiteral("M42_0004.fit")});

    // Finished long ago as the next run sees it, and outside its hours.
    QFile finished(growing);
    QVERIFY(finished.open(QIODevice::ReadWrite));
    QVERIFY(finished.setFileTime(QDateTime::currentDateTime().addDays(-1),
                                 QFileDevice::FileModificationTime));
    finished.close();
    for (int i = 1; i <= 3; ++i)
        QVERIFY(QFile::remove(m_images->filePath(QStringLiteral("M42_000%1.fit").arg(i))));
    for (const QString& name : first) {
        QVERIFY(QFile::remove(m_images->filePath(name)));
        // Out of the way on the server too: the next run's archive is told by being alone.
        QVERIFY(QFile::remove(m_incoming + u'/' + name));
    }
    {
        TMainForm form;
        ShowAndScan(form);
        QCOMPARE(ListedFiles(form), QStringList{QStringLiteral("M42_0004.fit")});
        form.StartButton->click();
        QVERIFY2(form.Job->UploadError.isEmpty(), qPrintable(form.Job->UploadError));
        QVERIFY(form.Job->LeftOut.isEmpty());
        form.close();
    }
    const QStringList second = QDir(m_incoming).entryList({QStringLiteral("*.zip")});
    QCOMPARE(second.size(), 1);
    QCOMPARE(TestSupport::CheckedZipEntries(m_incoming + u'/' + second.first(), &error),
             QStringList{QStringLiteral("M42_0004.fit")});
    QVERIFY(DeliveryRecord().HeldFrames(m_images->path()).isEmpty());
}

// A frame finished a moment ago is waited for, not left out: it is in the same archive.
void TestWholeFrames::frameThatSettlesIsWaitedFor()
{
    m_images->addFile(QStringLiteral("M42_0004.fit"), TestSupport::ImageFolder::fitsFrame(20000),
                      QDateTime::currentDateTime());
    Store(m_images->path(), m_server->hostPort(), 2, 30);
    TMainForm form;
    ShowAndScan(form);
    QSignalSpy texts(&form, &TMainForm::StatusShown);
    form.StartButton->click();
    QVERIFY2(form.Job->UploadError.isEmpty(), qPrintable(form.Job->UploadError));
    QVERIFY(form.Job->LeftOut.isEmpty());
    QVERIFY2(Texts(texts).join(u'\n').contains(
                 QStringLiteral("Waiting for M42_0004.fit to be written completely (")),
             qPrintable(Texts(texts).join(u'\n')));
    const QStringList arrived = QDir(m_incoming).entryList({QStringLiteral("*.zip")});
    QCOMPARE(arrived.size(), 1);
    QString error;
    QCOMPARE(TestSupport::CheckedZipEntries(m_incoming + u'/' + arrived.first(), &error).size(), 4);
    form.close();
}

void TestWholeFrames::cutFramesAndLinksAreLeftOut_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("line");
    QTest::newRow("FITS cut short")
        << "cut"
        << "M42_0004.fit is cut: its header promises 22,880 bytes, it holds 12,880; it goes "
           "with the next run.";
    QTest::newRow("FITS extension header cut") << "extension"
                                               << "M42_0004.fit is cut: its header promises ";
    QTest::newRow("link to a file outside the folder")
        << "link"
        << "M42_0004.fit is a symbolic link; it is skipped, not followed.";
}

// A cut frame is named and kept for the next run; a link is never followed, so a file outside
// the folder never reaches the server. The rest of the night goes out, status as usual.
void TestWholeFrames::cutFramesAndLinksAreLeftOut()
{
    QFETCH(QString, kind);
    QFETCH(QString, line);
    QTemporaryDir outside;
    const QString secret = outside.filePath(QStringLiteral("id_rsa"));
    if (kind == QLatin1String("cut")) {
        m_images->addFile(QStringLiteral("M42_0004.fit"), FitsPromising(20000, 10000));
    } else if (kind == QLatin1String("extension")) {
        QByteArray frame = TestSupport::ImageFolder::fitsFrame(5760);
        frame += QByteArray("XTENSION= 'IMAGE   '").leftJustified(80, ' ');
        m_images->addFile(QStringLiteral("M42_0004.fit"), frame);
    } else {
        QFile file(secret);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("PRIVATE KEY");
        file.close();
        QVERIFY(QFile::link(secret, m_images->filePath(QStringLiteral("M42_0004.fit"))));
    }
    Store(m_images->path(), m_server->hostPort());
    TMainForm form;
    ShowAndScan(form);
    QSignalSpy texts(&form, &TMainForm::StatusShown);
    form.StartButton->click();
    QVERIFY2(form.Job->UploadError.isEmpty(), qPrintable(form.Job->UploadError));
    QCOMPARE(form.Job->LeftOut.size(), 1);
    QVERIFY2(form.Job->LeftOut.first().startsWith(line), qPrintable(form.Job->LeftOut.first()));
    const QStringList arrived = QDir(m_incoming).entryList({QStringLiteral("*.zip")});
    QCOMPARE(arrived.size(), 1);
    QString error;
    QCOMPARE(TestSupport::CheckedZipEntries(m_incoming + u'/' + arrived.first(), &error),
             (QStringList{"M42_0001.fit", "M42_0002.fit", "M42_0003.fit"}));
    QFile archive(m_incoming + u'/' + arrived.first());
    QVERIFY(archive.open(QIODevice::ReadOnly));
    QVERIFY(!archive.readAll().contains("PRIVATE KEY"));
    const QStringList held = DeliveryRecord().HeldFrames(m_images->path());
    QCOMPARE(held, kind == QLatin1String("link") ? QStringList()
                                                 : QStringList{QStringLiteral("M42_0004.fit")});
    form.close();
}

// Another night's archive of the same name (another run in the same minute, or a file the
// user put there) stays as it is: the new archive is numbered, and says so.
void TestWholeFrames::newArchiveNeverTakesAnExistingName()
{
    const QDateTime now = QDateTime::currentDateTime();
    QStringList taken;
    // This minute's name and the next one's, so that a minute that turns meanwhile is covered.
    for (const QDateTime& moment : {now, now.addSecs(60)}) {
        const QString name = ArchiveName(QStringLiteral("M42"), moment);
        m_images->addFile(name, "another night");
        taken << name;
    }
    Store(m_images->path(), m_server->hostPort());
    TMainForm form;
    ShowAndScan(form);
    QSignalSpy texts(&form, &TMainForm::StatusShown);
    form.StartButton->click();
    QVERIFY2(form.Job->UploadError.isEmpty(), qPrintable(form.Job->UploadError));
    for (const QString& name : taken) {
        QFile kept(m_images->filePath(name));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("another night"));
    }
    const QStringList arrived = QDir(m_incoming).entryList({QStringLiteral("*.zip")});
    QCOMPARE(arrived.size(), 1);
    QVERIFY2(arrived.first().endsWith(QStringLiteral(" (2).zip")), qPrintable(arrived.first()));
    const QString said =
        QStringLiteral("%1 is taken in the folder; this archive is %2.")
            .arg(QString(arrived.first()).replace(QStringLiteral(" (2)"), QString()),
                 arrived.first());
    QVERIFY2(Texts(texts).contains(said), qPrintable(Texts(texts).join(u'\n')));
    form.close();
}

// An archive the record cannot note would never be delivered by a later run: nothing is
// packed, and the reason is shown.
void TestWholeFrames::unwritableRecordStopsBeforePacking()
{
    const QString records = DeliveryRecord::DefaultDirectory();
    QVERIFY(QDir(records).removeRecursively());
    QVERIFY(QDir().mkpath(QFileInfo(records).absolutePath()));
    QFile blocker(records);
    QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the record's folder belongs
    blocker.close();
    Store(m_images->path(), m_server->hostPort());
    TMainForm form;
    ShowAndScan(form);
    form.StartButton->click();
    QVERIFY2(form.SBarPanel->text().contains(records) &&
                 form.SBarPanel->text().endsWith(QStringLiteral("Nothing was packed.")),
             qPrintable(form.SBarPanel->text()));
    QVERIFY(QDir(m_images->path())
                .entryList({QStringLiteral("*.zip")}, QDir::Files | QDir::Hidden)
                .isEmpty());
    QVERIFY(QDir(m_incoming).entryList(QDir::Files | QDir::Hidden).isEmpty());
    form.close();
    QVERIFY(QFile::remove(records));
}

void TestWholeFrames::archiveOfARunEndedWhilePackingIsDelivered_data()
{
    QTest::addColumn<bool>("placed");
    QTest::newRow("ended after the archive got its name") << true;
    QTest::newRow("ended before") << false;
}

// A run ended between taking the archive's name and noting its digest: an archive under that
// name is complete (only a complete one gets it) and the next run delivers it; without one,
// the name is simply free again.
void TestWholeFrames::archiveOfARunEndedWhilePackingIsDelivered()
{
    QFETCH(bool, placed);
    const QString name = QStringLiteral("M42 2026-12-15 02-05.zip");
    DeliveryEntry entry;
    entry.folder = m_images->path();
    entry.name = name;
    entry.state = DeliveryEntry::Packing;
    entry.token = QStringLiteral("0a1b2c3d");
    DeliveryRecord().Put(entry);
    if (placed)
        m_images->addFile(name, "an archive packed to its end");
    Store(m_images->path(), m_server->hostPort());
    TMainForm form;
    ShowAndScan(form);
    QSignalSpy texts(&form, &TMainForm::StatusShown);
    form.StartButton->click();
    QVERIFY2(form.Job->UploadError.isEmpty(), qPrintable(form.Job->UploadError));
    const QString all = Texts(texts).join(u'\n');
    QCOMPARE(all.contains(QStringLiteral("Delivering ") + name), placed);
    QVERIFY2(!all.contains(QStringLiteral("no longer in the folder")), qPrintable(all));
    QCOMPARE(QFile::exists(m_incoming + u'/' + name), placed);
    QCOMPARE(QDir(m_incoming).entryList({QStringLiteral("*.zip")}).size(), placed ? 2 : 1);
    QVERIFY(DeliveryRecord().Undelivered(m_images->path()).isEmpty());
    form.close();
}

NEBULIFT_TEST_MAIN(TestWholeFrames)
#include "tst_wholeframes.moc"
