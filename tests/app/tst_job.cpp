#include "tests/support/FtpServer.h"
#include "tests/support/ImageFolder.h"
#include "tests/support/ServerPool.h"
#include "tests/support/TestMain.h"
#include "tests/support/ZipCheck.h"

#include "app/About.h"
#include "app/DeliveryRecord.h"
#include "app/Main.h"
#include "controls/Feedback.h"
#include "platform/fileattr/FileAttributes.h"
#include "platform/runlock/FolderLock.h"
#include "platform/zip/StreamDigest.h"
#include "settings/Config.h"
#include "tests/support/ModalDriver.h"
#include "upload/DMFtpData.h"

#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace {

struct JobSettings
{
    QString folder;
    QString server;
    QString password = QStringLiteral("secret");
    QString hostDir = QStringLiteral("incoming");
    QString prefix = QStringLiteral("M42");
    bool deleteZip = true;
    bool allowZip64 = false;
    bool fitsCompression = false;
};

void Store(const JobSettings& settings)
{
    TConfig config;
    config.LocalDir = settings.folder;
    config.RecentFiles = false;
    config.FileExt = QStringLiteral("FIT");
    config.PrefixZipFile = settings.prefix;
    config.FtpServer = settings.server;
    config.UserId = QStringLiteral("nebulift");
    config.Password = settings.password;
    config.HostDir = settings.hostDir;
    config.DeleteZip = settings.deleteZip;
    config.AllowZip64 = settings.allowZip64;
    config.FitsCompression = settings.fitsCompression;
    config.Save();
}

// Shows the window and waits for its first scan to have filled the list. The scan's timer
// waits half a second for the user to stop typing; nobody types here, so the first scan comes
// at once, and the timer keeps its interval for any later one. An armed unattended run fires
// its first time as soon as the test waits for events again, not two seconds later: a firing
// does the same whenever it comes, and the timer keeps its interval for any later one.
void ShowAndScan(TMainForm& form)
{
    QSignalSpy scanned(form.TimerShowFiles, &QTimer::timeout);
    form.show();
    const int interval = form.TimerShowFiles->interval();
    if (form.TimerShowFiles->isActive())
        form.TimerShowFiles->start(0);
    QTRY_COMPARE_WITH_TIMEOUT(scanned.size(), 1, 5000);
    form.TimerShowFiles->setInterval(interval);
    if (form.AutoRunTimer->isActive())
        QMetaObject::invokeMethod(form.AutoRunTimer, "timeout", Qt::QueuedConnection);
}

QStringList ZipFilesIn(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.zip")}, QDir::Files);
}

QStringList Texts(const QSignalSpy& spy)
{
    QStringList texts;
    for (const QList<QVariant>& call : spy)
        texts << call.at(0).toString();
    return texts;
}

const QRegularExpression
    ArchivePattern(QStringLiteral("^M42 \\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d\\.zip$"));

} // namespace

class TestJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void threeFilesArePackedAndUploaded();
    void fitsFramesArriveCompressed();
    void nameBytesThatAreNotUtf8AreUploaded();
    void emptyListDoesNothing();
    void packingFailure_data();
    void packingFailure();
    void uploadFailure_data();
    void uploadFailure();
    void stopLeavesNothingUnderTheFinalName_data();
    void stopLeavesNothingUnderTheFinalName();
    void closeDuringJobAsksToStop_data();
    void closeDuringJobAsksToStop();
    void closedBeforeTheUploadIsAFailure();
    void progressGoesOnUnderADialog();
    void prefixWithSlashIsRefused();
    void folderInUseIsNotPacked();
    void onlyArchivesTheRecordKnowsAreDelivered();
    void unusableServerIsReportedBeforePacking_data();
    void unusableServerIsReportedBeforePacking();
    void unattendedRunWithNothingToUpload();
    void zip64IsOptIn_data();
    void zip64IsOptIn();

private:
    // A server with the given fault, and the remote folder the settings name; false (and the
    // reason logged) when it did not start. Without a fault it is the one the cases share,
    // emptied; a fault gets a fresh server.
    bool StartServer(const QString& fault = {});

    TestSupport::ServerPool<TestSupport::FtpServer> m_servers;
    std::unique_ptr<TestSupport::FtpServer> m_faulty;
    TestSupport::FtpServer* m_server = nullptr;
    std::unique_ptr<TestSupport::ImageFolder> m_images;
};

void TestJob::init()
{
    QVERIFY(StartServer());
    m_images = std::make_unique<TestSupport::ImageFolder>();
}

bool TestJob::StartServer(const QString& fault)
{
    if (fault.isEmpty()) {
        m_server = &m_servers.get(QStringLiteral("plain"),
                                  [] { return std::make_unique<TestSupport::FtpServer>(); });
    } else {
        TestSupport::FtpServer::Options options;
        options.fault = fault;
        m_faulty = std::make_unique<TestSupport::FtpServer>(options);
        m_server = m_faulty.get();
    }
    if (!m_server->isRunning()) {
        qWarning("%s", qPrintable(m_server->errorString()));
        return false;
    }
    return QDir(m_server->root()).mkpath(QStringLiteral("incoming"));
}

void TestJob::threeFilesArePackedAndUploaded()
{
    const QStringList names{"M42_0001.fit", "M42_0002.fit", "M42_0003.fit"};
    for (int i = 0; i < names.size(); ++i)
        m_images->addFile(names[i], TestSupport::ImageFolder::fitsFrame(100000 * (i + 1), i));
    Store({m_images->path(), m_server->hostPort()});

    TMainForm form;
    ShowAndScan(form);
    QCOMPARE(form.ListBox->count(), 3);
    QStringList listed;
    for (int i = 0; i < 3; ++i)
        listed << form.ListBox->item(i)->text();

    // The progress bar hides when the upload ends; the list and the buttons stay put.
    QApplication::processEvents();
    const QRect listPlace = form.ListBox->geometry();
    const QRect startPlace = form.StartButton->geometry();

    QSignalSpy texts(&form, &TMainForm::StatusShown);
    form.StartButton->click();
    QVERIFY(!form.Busy);
    QVERIFY2(form.Job->UploadError.isEmpty(), qPrintable(form.Job->UploadError));
    QApplication::processEvents();
    form.centralWidget()->layout()->activate();
    QCOMPARE(form.ListBox->geometry(), listPlace);
    QCOMPARE(form.StartButton->geometry(), startPlace);

    // Packing texts in order, one "Adding" per listed file in list order.
    const QStringList all = Texts(texts);
    const qsizetype packed = all.indexOf(QRegularExpression(QStringLiteral("^Packing .* OK$")));
    QCOMPARE(packed, 4);
    const QStringList shown = all.mid(0, packed + 1);
    const QString archive = shown.first().mid(8).chopped(3);
    QVERIFY2(ArchivePattern.match(archive).hasMatch(), qPrintable(archive));
    QCOMPARE(shown.first(), "Packing " + archive + "...");
    for (int i = 0; i < 3; ++i)
        QCOMPARE(shown.at(1 + i), "Adding " + listed.at(i) + " to " + archive + "...");
    QCOMPARE(shown.last(), "Packing " + archive + " OK");
    QCOMPARE(form.SBarPanel->text(), "Upload OK: " + m_images->filePath(archive) + " to " +
                                         m_server->hostPort() + "/incoming");
    // The upload's texts take the window's one status path: the wait for the server is
    // shown at once, and the panel's tooltip never lags behind its text.
    const QStringList upload = all.mid(packed + 1);
    QVERIFY2(!upload.isEmpty() && upload.first() == "Connecting to " + m_server->hostPort() + "...",
             qPrintable(upload.join(u'|')));
    QVERIFY2(upload.contains("Uploading " + m_images->filePath(archive)),
             qPrintable(upload.join(u'|')));
    QCOMPARE(upload.last(), form.SBarPanel->text());
    QCOMPARE(form.SBarPanel->toolTip(), form.SBarPanel->text());
    QCOMPARE(form.windowTitle(), QStringLiteral("Nebulift"));
    QVERIFY(!form.ProgBar1->isVisible());

    // The archive arrived whole, with bare names in list order; the local copy is gone.
    QString error;
    const QString arrived = m_server->root() + "/incoming/" + archive;
    QCOMPARE(TestSupport::CheckedZipEntries(arrived, &error), listed);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(!QFile::exists(m_images->filePath(archive)));
    for (const QString& name : names)
        QVERIFY(QFile::exists(m_images->filePath(name)));
    form.close();
}

void TestJob::nameBytesThatAreNotUtf8AreUploaded()
{
    // A name the file system holds in bytes that are not UTF-8 is found, opened and packed
    // like any other; in the archive its stray bytes read "%FF" and "%FE".
    m_images->addFile(QStringLiteral("M42_0001.fit"), "first");
    const QByteArray raw = EncodeFileName(m_images->path()) + "/M42_\xff\xfe.fit";
    const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "second", 6), ssize_t(6));
    ::close(fd);
    Store({m_images->path(), m_server->hostPort()});

    TMainForm form;
    ShowAndScan(form);
    QCOMPARE(form.ListBox->count(), 2);
    form.StartButton->click();
    QVERIFY2(form.Job->UploadError.isEmpty(), qPrintable(form.Job->UploadError));
    const QStringList arrived = ZipFilesIn(m_server->root() + "/incoming");
    QCOMPARE(arrived.size(), 1);
    QString error;
    const QString archive = m_server->root() + "/incoming/" + arrived.first();
    QCOMPARE(TestSupport::CheckedZipEntries(archive, &error),
             (QStringList{"M42_0001.fit", "M42_%FF%FE.fit"}));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"),
                {QStringLiteral("-p"), archive, QStringLiteral("M42_%FF%FE.fit")});
    QVERIFY(unzip.waitForFinished(30000));
    QCOMPARE(unzip.readAllStandardOutput(), QByteArray("second"));
    QCOMPARE(::access(raw.constData(), F_OK), 0); // the image itself stays
    form.close();
}

void TestJob::emptyListDoesNothing()
{
    Store({m_images->path(), m_server->hostPort()});
    TMainForm form;
    ShowAndScan(form);
    QSignalSpy texts(&form, &TMainForm::StatusShown);
    form.StartButton->click();
    QCOMPARE(texts.size(), 0);
    QVERIFY(!form.Busy);
    QVERIFY(ZipFilesIn(m_server->root() + "/incoming").isEmpty());
    form.close();
}

void TestJob::packingFailure_data()
{
    QTest::addColumn<bool>("unattended");
    QTest::newRow("by hand") << false;
    QTest::newRow("unattended") << true;
}

void TestJob::packingFailure()
{
    QFETCH(bool, unattended);
    m_images->addFile(QStringLiteral("M42_0001.fit"));
    m_images->addFile(QStringLiteral("M42_0002.fit"));
    Store({m_images->path(), m_server->hostPort(), "secret", "incoming", "M42", false});

    TMainForm form(unattended ? QStringList{m_images->path()} : QStringList{});
    ShowAndScan(form);
    QCOMPARE(form.ListBox->count(), 2);
    // A listed file that has gone by the time it is packed cannot be read.
    QVERIFY(QFile::remove(m_images->filePath(QStringLiteral("M42_0002.fit"))));

    if (unattended) {
        QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 20000);
        QCOMPARE(form.ExitCode(), 1);
    } else {
        form.StartButton->click();
    }
    QVERIFY2(form.SBarPanel->text().contains(QStringLiteral("M42_0002.fit")),
             qPrintable(form.SBarPanel->text()));
    // No half-written archive is left in the source folder, and nothing was uploaded.
    QCOMPARE(ZipFilesIn(m_images->path()), QStringList());
    QCOMPARE(ZipFilesIn(m_server->root() + "/incoming"), QStringList());
    QVERIFY(!form.Busy);
    form.close();
}

void TestJob::uploadFailure_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("hostDir");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("fault");
    QTest::newRow("login refused") << "wrong"
                                   << "incoming"
                                   << "refused"
                                   << "";
    QTest::newRow("remote folder missing") << "secret"
                                           << "nowhere"
                                           << "nowhere"
                                           << "";
    // A server with a checksum proves the content whatever SIZE says; these offer none.
    QTest::newRow("server keeps a wrong size") << "secret"
                                               << "incoming"
                                               << "instead of"
                                               << "wrong-size checksums:none";
    QTest::newRow("server keeps one byte less") << "secret"
                                                << "incoming"
                                                << "instead of"
                                                << "wrong-size:-1 checksums:none";
    QTest::newRow("server refuses the rename") << "secret"
                                               << "incoming"
                                               << "Renaming"
                                               << "refuse-rename";
}

void TestJob::uploadFailure()
{
    QFETCH(QString, password);
    QFETCH(QString, hostDir);
    QFETCH(QString, expected);
    QFETCH(QString, fault);
    if (!fault.isEmpty())
        QVERIFY(StartServer(fault));
    m_images->addFile(QStringLiteral("M42_0001.fit"));
    Store({m_images->path(), m_server->hostPort(), password, hostDir});

    TMainForm form({m_images->path()});
    ShowAndScan(form);
    QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 30000);
    QCOMPARE(form.ExitCode(), 1);
    QVERIFY(!form.Job->UploadError.isEmpty());
    QCOMPARE(form.SBarPanel->text(), form.Job->UploadError);
    QVERIFY2(form.Job->UploadError.contains(expected), qPrintable(form.Job->UploadError));
    // With "delete" set the archive stays all the same: the server does not hold all of
    // it, so it is the only whole copy. Nothing lies on the server under its name.
    QCOMPARE(ZipFilesIn(m_images->path()).size(), 1);
    QCOMPARE(ZipFilesIn(m_server->root() + "/incoming"), QStringList());
    QVERIFY(QFile::exists(m_images->filePath(QStringLiteral("M42_0001.fit"))));
}

// Clicks Stop once a status text contains `when`, after `turns` more turns of the event
// loop: with turns past the three passes of a step, the click lands inside the step's work
// (a chunk of the file being packed) rather than between steps.
void StopWhenShown(TMainForm& form, const QString& when, int turns)
{
    auto* clicker = new QTimer(&form);
    clicker->setInterval(0);
    QObject::connect(clicker, &QTimer::timeout, &form,
                     [&form, clicker, turns, count = 0]() mutable {
                         if (++count <= turns)
                             return;
                         clicker->stop();
                         QCOMPARE(form.StartButton->text(), QStringLiteral("Stop"));
                         form.StartButton->click();
                     });
    QObject::connect(&form, &TMainForm::StatusShown, clicker, [clicker, when](const QString& text) {
        if (text.contains(when) && !clicker->isActive() && clicker->property("done").isNull()) {
            clicker->setProperty("done", true);
            clicker->start();
        }
    });
}

void TestJob::stopLeavesNothingUnderTheFinalName_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("when");
    QTest::addColumn<int>("turns");
    QTest::addColumn<QString>("said");
    QTest::addColumn<int>("archivesLeft");
    QTest::newRow("packing, inside a file") << QString() << "Adding M42_0001.fit" << 8
                                            << "Stopped while packing: nothing was uploaded." << 0;
    QTest::newRow("packing, between files") << QString() << "Adding M42_0002.fit" << 0
                                            << "Stopped while packing: nothing was uploaded." << 0;
    QTest::newRow("transfer") << "slow-read:65536"
                              << "  /  " << 0 << "Stopped while uploading \"M42 " << 1;
    QTest::newRow("retry wait") << "drop-after:300000"
                                << "Trying again in" << 0 << "Stopped while uploading \"M42 " << 1;
}

void TestJob::stopLeavesNothingUnderTheFinalName()
{
    QFETCH(QString, fault);
    QFETCH(QString, when);
    QFETCH(int, turns);
    QFETCH(QString, said);
    QFETCH(int, archivesLeft);
    if (!fault.isEmpty())
        QVERIFY(StartServer(fault));
    for (int i = 1; i <= 2; ++i)
        m_images->addFile(QStringLiteral("M42_000%1.fit").arg(i),
                          TestSupport::ImageFolder::fitsFrame(4 << 20, quint32(i)));
    Store({m_images->path(), m_server->hostPort()});
    TMainForm form;
    form.Job->Zipper.setChunkSize(64 << 10); // many turns inside one file
    ShowAndScan(form);
    QSignalSpy shown(&form, &TMainForm::StatusShown);
    StopWhenShown(form, when, turns);

    form.StartButton->click();
    QVERIFY(!form.Busy);
    const QStringList texts = Texts(shown);
    QVERIFY2(form.SBarPanel->text().startsWith(said), qPrintable(texts.join(u'\n')));
    QVERIFY2(!form.SBarPanel->text().contains(QStringLiteral(".part")),
             qPrintable(form.SBarPanel->text()));
    if (turns > 0) // stopped inside the first file: the second was never begun
        QVERIFY2(!texts.join(u'\n').contains(QStringLiteral("Adding M42_0002.fit")),
                 qPrintable(texts.join(u'\n')));
    QCOMPARE(form.StartButton->text(), QStringLiteral("Execute FTP upload"));
    QVERIFY(form.isVisible());
    // Nothing under the archive's name on the server; locally no temporary file, and the
    // packed archive only once it was complete.
    QCOMPARE(ZipFilesIn(m_server->root() + "/incoming"), QStringList());
    QCOMPARE(ZipFilesIn(m_images->path()).size(), archivesLeft);
    // A packed archive that was not delivered is left to the next run.
    QCOMPARE(form.Job->Record.Undelivered(m_images->path()).size(), archivesLeft);
    const QStringList hidden = QDir(m_images->path())
                                   .entryList(QDir::Files | QDir::Hidden)
                                   .filter(QStringLiteral(".part"));
    QCOMPARE(hidden, QStringList());
}

void TestJob::onlyArchivesTheRecordKnowsAreDelivered()
{
    m_images->addFile(QStringLiteral("M42_0001.fit"),
                      TestSupport::ImageFolder::fitsFrame(50000, 1));
    // Left by earlier runs: one as it was packed, one changed since, and one nobody recorded.
    const QString earlier = QStringLiteral("M42 2026-12-15 02-05.zip");
    const QString changed = QStringLiteral("M42 2026-12-16 02-05.zip");
    const QString unknown = QStringLiteral("M31 2026-12-14 02-05.zip");
    const QByteArray earlierBytes = "an archive an earlier run packed";
    DeliveryRecord record;
    for (const QString& name : {earlier, changed}) {
        m_images->addFile(name, earlierBytes);
        DeliveryEntry entry;
        entry.folder = m_images->path();
        entry.name = name;
        entry.size = earlierBytes.size();
        entry.sha256 = StreamDigest::of(earlierBytes).sha256;
        entry.state = DeliveryEntry::Uploading;
        entry.token = QStringLiteral("0123abcd");
        // An earlier try stored part of it here, and another went to a folder used before.
        entry.parts = {{m_server->hostPort(), QStringLiteral("incoming"), entry.token},
                       {m_server->hostPort(), QStringLiteral("old"), entry.token}};
        record.Put(entry);
    }
    const QString part = TDMFtp::PartName(earlier, QStringLiteral("0123abcd"));
    QVERIFY(QDir(m_server->root()).mkpath(QStringLiteral("old")));
    for (const QString& folder : {QStringLiteral("/incoming/"), QStringLiteral("/old/")}) {
        QFile left(m_server->root() + folder + part);
        QVERIFY(left.open(QIODevice::WriteOnly));
        left.write(earlierBytes.left(10));
    }
    const QByteArray changedBytes = "an archive an earlier run packeD";
    m_images->addFile(changed, changedBytes);
    m_images->addFile(unknown, earlierBytes);
    Store({m_images->path(), m_server->hostPort()});

    TMainForm form;
    ShowAndScan(form);
    QSignalSpy shown(&form, &TMainForm::StatusShown);
    form.StartButton->click();
    const QStringList texts = Texts(shown);
    QVERIFY2(texts.contains("Delivering " + earlier + ", left by an earlier run"),
             qPrintable(texts.join(u'\n')));
    QVERIFY2(texts.contains(changed + ", left by an earlier run, is changed since; it is not "
                                      "uploaded."),
             qPrintable(texts.join(u'\n')));
    QVERIFY2(form.SBarPanel->text().startsWith(QStringLiteral("Upload OK")),
             qPrintable(texts.join(u'\n')));

    // The earlier archive and the new night are on the server and gone here; the changed and
    // the unknown archive are untouched, and the record is done with the folder.
    const QStringList onServer = ZipFilesIn(m_server->root() + "/incoming");
    QCOMPARE(onServer.size(), 2);
    QVERIFY(onServer.contains(earlier));
    QFile delivered(m_server->root() + "/incoming/" + earlier);
    QVERIFY(delivered.open(QIODevice::ReadOnly));
    QCOMPARE(delivered.readAll(), earlierBytes);
    QCOMPARE(QDir(m_server->root() + "/incoming").entryList(QDir::Files | QDir::Hidden), onServer);
    QCOMPARE(QDir(m_server->root() + "/old").entryList(QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(ZipFilesIn(m_images->path()), (QStringList{unknown, changed}));
    QFile kept(m_images->filePath(changed));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), changedBytes);
    QCOMPARE(record.Entries(m_images->path()).size(), 0);
    form.close();
}

void TestJob::closeDuringJobAsksToStop_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("no: the job goes on") << false;
    QTest::newRow("yes: stopped, then closed") << true;
}

void TestJob::closeDuringJobAsksToStop()
{
    QFETCH(bool, stop);
    // The slow server takes some seconds for the frame: the question comes while it stores.
    QVERIFY(StartServer(QStringLiteral("slow-read:262144")));
    m_images->addFile(QStringLiteral("M42_0001.fit"),
                      TestSupport::ImageFolder::fitsFrame(256 << 10));
    Store({m_images->path(), m_server->hostPort()});
    TMainForm form;
    ShowAndScan(form);
    Feedback::SetMessageAnswer(stop ? QMessageBox::Yes : QMessageBox::No);
    bool asked = false;
    connect(&form, &TMainForm::StatusShown, &form, [&form, &asked](const QString& text) {
        if (asked || !text.contains(QStringLiteral("  /  ")))
            return;
        asked = true;
        form.ExitButtonClick(); // the close arrives one event later, as from the close box
    });
    form.StartButton->click();
    const QList<Feedback::ShownMessage> boxes = Feedback::ShownMessages();
    Feedback::SetMessageAnswer(std::nullopt);
    QVERIFY(asked);
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().text.startsWith(QStringLiteral("Stop the upload?")),
             qPrintable(boxes.first().text));
    if (stop) {
        QVERIFY2(form.SBarPanel->text().startsWith(QStringLiteral("Stopped while uploading")),
                 qPrintable(form.SBarPanel->text()));
        QTRY_VERIFY(!form.isVisible());
        QVERIFY(!form.Config);
        QCOMPARE(ZipFilesIn(m_server->root() + "/incoming"), QStringList());
    } else {
        QVERIFY2(form.Job->UploadError.isEmpty(), qPrintable(form.Job->UploadError));
        QCOMPARE(ZipFilesIn(m_server->root() + "/incoming").size(), 1);
        QTest::qWait(100);
        QVERIFY(form.isVisible());
        QCOMPARE(form.StartButton->text(), QStringLiteral("Execute FTP upload"));
    }
}

void TestJob::closedBeforeTheUploadIsAFailure()
{
    // The exit status is what cron and scripts read: 0 uploaded, 1 failed, 2 nothing to
    // upload. A run closed before its job ran uploaded nothing, so it must not report 0.
    m_images->addFile(QStringLiteral("M42_0001.fit"));
    Store({m_images->path(), m_server->hostPort()});
    TMainForm form({m_images->path()});
    form.show();
    QVERIFY(form.UnattendedRun());
    form.close();
    QVERIFY(!form.isVisible());
    QCOMPARE(form.ExitCode(), 1);
    QVERIFY(ZipFilesIn(m_server->root() + "/incoming").isEmpty());
}

void TestJob::progressGoesOnUnderADialog()
{
    // Noise does not compress: the archive is as large as the frame, and its upload takes many
    // progress steps.
    QByteArray noise(256 << 10, Qt::Uninitialized);
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    m_images->addFile(QStringLiteral("M42_0001.fit"), noise);
    // A server that reads slowly through a small window keeps the store going for seconds, so
    // the box comes up while bytes are moving and not after a loopback upload is already over.
    TestSupport::FtpServer::Options slow;
    slow.fault = QStringLiteral("slow-read:4000000");
    m_faulty = std::make_unique<TestSupport::FtpServer>(slow);
    m_server = m_faulty.get();
    QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
    QVERIFY(QDir(m_server->root()).mkpath(QStringLiteral("incoming")));
    Store({m_images->path(), m_server->hostPort()});
    TMainForm form;
    ShowAndScan(form);

    // The About box is opened as soon as the first bytes have reached the server, from inside
    // the upload's own notification, as a click arriving then would be: everything the upload
    // shows from then on happens behind the box.
    QTimer watcher;
    watcher.setInterval(0);
    connect(&watcher, &QTimer::timeout, &form, [&form, &watcher] {
        if (form.ProgBar1->maximum() > 100 && form.ProgBar1->value() > 0) {
            watcher.stop();
            form.AboutNebulift1->trigger();
        }
    });
    watcher.start();

    int barAtOpen = -1;
    int barAtEnd = -1;
    QString captionAtEnd;
    QString statusAtEnd;
    WhenModal<TAboutForm>(
        [&](TAboutForm* about) {
            barAtOpen = form.ProgBar1->value();
            // Behind the box the bar, the caption and the status go on to the end of the upload.
            static_cast<void>(QTest::qWaitFor(
                [&form] { return form.ProgBar1->value() == form.ProgBar1->maximum(); }, 45000));
            barAtEnd = form.ProgBar1->value();
            captionAtEnd = form.windowTitle();
            statusAtEnd = form.SBarPanel->text();
            about->OkButton->click();
        },
        60000);
    form.StartButton->click();

    QVERIFY2(barAtOpen >= 0, "the About box did not come up during the upload");
    QVERIFY2(barAtOpen < form.ProgBar1->maximum(), "the upload ended before the About box came up");
    QCOMPARE(barAtEnd, form.ProgBar1->maximum());
    QCOMPARE(captionAtEnd, QStringLiteral("Nebulift   (100%)"));
    QVERIFY2(statusAtEnd.contains(QStringLiteral("0:00:00 left")), qPrintable(statusAtEnd));
    QVERIFY2(form.Job->UploadError.isEmpty(), qPrintable(form.Job->UploadError));
    QVERIFY(form.SBarPanel->text().startsWith(QStringLiteral("Upload OK: ")));
    form.close();
}

// With the option on, the frames arrive as .fz entries, and the status bar says what each
// became, in the order they were added.
void TestJob::fitsFramesArriveCompressed()
{
    m_images->addFile(QStringLiteral("M42_0001.fit"),
                      TestSupport::ImageFolder::fitsFrame(200000, 1));
    m_images->addFile(QStringLiteral("M42_0002.fit"),
                      TestSupport::ImageFolder::fitsFrame(300000, 2));
    JobSettings settings{m_images->path(), m_server->hostPort()};
    settings.fitsCompression = true;
    Store(settings);

    TMainForm form;
    ShowAndScan(form);
    QSignalSpy texts(&form, &TMainForm::StatusShown);
    form.StartButton->click();
    QVERIFY2(form.Job->UploadError.isEmpty(), qPrintable(form.Job->UploadError));
    const QStringList lines =
        Texts(texts).filter(QRegularExpression(QStringLiteral("lossless|not compressed")));
    QCOMPARE(lines, (QStringList{"M42_0001.fit: 0.2 MB to 0.1 MB (Rice, lossless, verified)",
                                 "M42_0002.fit: 0.3 MB to 0.1 MB (Rice, lossless, verified)"}));
    const QStringList arrived = ZipFilesIn(m_server->root() + "/incoming");
    QCOMPARE(arrived.size(), 1);
    QString error;
    QCOMPARE(
        TestSupport::CheckedZipEntries(m_server->root() + "/incoming/" + arrived.first(), &error),
        (QStringList{"M42_0001.fit.fz", "M42_0002.fit.fz"}));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    form.close();
}

void TestJob::unattendedRunWithNothingToUpload()
{
    m_images->addFile(QStringLiteral("notes.txt"), "clouds");
    Store({m_images->path(), m_server->hostPort()});
    TMainForm form({m_images->path()});
    ShowAndScan(form);
    QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 20000);
    QCOMPARE(form.ExitCode(), 2);
    QVERIFY(form.SBarPanel->text().contains(m_images->path()));
}

void TestJob::zip64IsOptIn_data()
{
    QTest::addColumn<bool>("setting");
    QTest::addColumn<bool>("commandLineSwitch");
    QTest::newRow("off") << false << false;
    QTest::newRow("AllowZip64 setting") << true << false;
    QTest::newRow("--zip64 switch") << false << true;
}

// Beyond the classic limits (lowered here to two entries) the job refuses the night unless
// the setting or the switch allows Zip64; then the archive readers accept it as it arrives.
void TestJob::zip64IsOptIn()
{
    QFETCH(bool, setting);
    QFETCH(bool, commandLineSwitch);
    for (int i = 1; i <= 3; ++i)
        m_images->addFile(QStringLiteral("M42_000%1.fit").arg(i));
    JobSettings settings{m_images->path(), m_server->hostPort()};
    settings.allowZip64 = setting;
    Store(settings);

    TMainForm form;
    form.SetZip64Switch(commandLineSwitch);
    form.Job->Zipper.setLimits({2, ZipWriter::Limits().maxBytes});
    ShowAndScan(form);
    QCOMPARE(form.ListBox->count(), 3);
    form.StartButton->click();
    const QStringList arrived = ZipFilesIn(m_server->root() + "/incoming");
    if (!setting && !commandLineSwitch) {
        const QRegularExpression refusal(QStringLiteral(
            "^Archive \".*M42 [-0-9 ]+\\.zip\" would exceed 2 entries \\(ZIP limit without "
            "Zip64; the AllowZip64 setting or --zip64 lifts it\\)$"));
        QVERIFY2(refusal.match(form.SBarPanel->text()).hasMatch(),
                 qPrintable(form.SBarPanel->text()));
        QCOMPARE(arrived, QStringList());
        QCOMPARE(ZipFilesIn(m_images->path()), QStringList());
    } else {
        QVERIFY2(form.Job->UploadError.isEmpty(), qPrintable(form.Job->UploadError));
        QCOMPARE(arrived.size(), 1);
        const QString path = m_server->root() + "/incoming/" + arrived.first();
        QString error;
        QCOMPARE(TestSupport::CheckedZipEntries(path, &error),
                 (QStringList{"M42_0001.fit", "M42_0002.fit", "M42_0003.fit"}));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.seek(file.size() - 42));
        QCOMPARE(file.read(4), QByteArray("PK\x06\x07")); // the Zip64 locator
    }
    form.close();
}

void TestJob::prefixWithSlashIsRefused()
{
    // A prefix is part of a file name; it can never move the archive out of the source
    // folder, here or on the server.
    const QString inside = m_images->addFolder(QStringLiteral("night"));
    QFile::copy(m_images->addFile(QStringLiteral("M42_0001.fit")),
                inside + QStringLiteral("/M42_0001.fit"));
    Store({inside, m_server->hostPort(), "secret", "incoming", "../M42"});

    TMainForm form({inside, QStringLiteral("0"), QStringLiteral("../M42")});
    ShowAndScan(form);
    QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 20000);
    QCOMPARE(form.ExitCode(), 1);
    QCOMPARE(form.SBarPanel->text(),
             QStringLiteral("The archive prefix \"../M42\" must not contain \"/\"."));
    QCOMPARE(ZipFilesIn(m_images->path()), QStringList());
    QCOMPARE(ZipFilesIn(inside), QStringList());
    QCOMPARE(ZipFilesIn(m_server->root()), QStringList());
}

void TestJob::folderInUseIsNotPacked()
{
    // The window reaches the folder through a link; the other run locked it by its own path.
    m_images->addFile(QStringLiteral("M42_0001.fit"));
    QTemporaryDir links;
    const QString link = links.filePath(QStringLiteral("tonight"));
    QVERIFY(QFile::link(m_images->path(), link));
    Store({link, m_server->hostPort()});
    std::optional<FolderLock> otherRun;
    otherRun.emplace(m_images->path(), QDateTime(QDate::currentDate(), QTime(2, 5)));
    QVERIFY2(otherRun->IsHeld(), qPrintable(otherRun->ErrorString()));

    TMainForm form;
    QSignalSpy texts(&form, &TMainForm::StatusShown);
    ShowAndScan(form);
    QCOMPARE(form.ListBox->count(), 1);
    Feedback::SetMessageAnswer(QMessageBox::Ok);
    form.StartButton->click();
    const QList<Feedback::ShownMessage> boxes = Feedback::ShownMessages();
    Feedback::SetMessageAnswer(std::nullopt);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().text,
             QStringLiteral("Another Nebulift run (process %1, started 02:05) is packing or "
                            "uploading this folder; nothing was done.")
                 .arg(QCoreApplication::applicationPid()));
    QVERIFY2(Texts(texts).filter(QStringLiteral("Packing")).isEmpty(),
             qPrintable(Texts(texts).join(u'|')));
    QCOMPARE(ZipFilesIn(m_images->path()), QStringList());
    QVERIFY(!m_server->log().contains(QStringLiteral("CONNECT")));
    QVERIFY(!form.Busy);

    // Once the other run has ended, Execute uploads as usual.
    otherRun.reset();
    form.StartButton->click();
    QVERIFY2(form.Job->UploadError.isEmpty(), qPrintable(form.Job->UploadError));
    QCOMPARE(ZipFilesIn(m_server->root() + QStringLiteral("/incoming")).size(), 1);
    form.close();
}

void TestJob::unusableServerIsReportedBeforePacking_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("unattended");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty, by hand") << "" << false << "No FTP server is set";
    QTest::newRow("blanks, unattended") << "   " << true << "No FTP server is set";
    QTest::newRow("port out of range, unattended") << "127.0.0.1:70000" << true << "port";
}

void TestJob::unusableServerIsReportedBeforePacking()
{
    QFETCH(QString, server);
    QFETCH(bool, unattended);
    QFETCH(QString, expected);
    m_images->addFile(QStringLiteral("M42_0001.fit"));
    Store({m_images->path(), server, "secret", "incoming", "M42", false});

    TMainForm form(unattended ? QStringList{m_images->path()} : QStringList{});
    QSignalSpy texts(&form, &TMainForm::StatusShown);
    ShowAndScan(form);
    QCOMPARE(form.ListBox->count(), 1);
    if (unattended) {
        QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 20000);
        QCOMPARE(form.ExitCode(), 1);
    } else {
        form.StartButton->click();
    }
    // Said at once, and nothing was packed for an upload that could not happen.
    QVERIFY2(form.SBarPanel->text().contains(expected), qPrintable(form.SBarPanel->text()));
    QVERIFY2(Texts(texts).filter(QStringLiteral("Packing")).isEmpty(),
             qPrintable(Texts(texts).join(u'|')));
    QCOMPARE(ZipFilesIn(m_images->path()), QStringList());
    QVERIFY(!form.Busy);
    form.close();
}

NEBULIFT_TEST_MAIN(TestJob)
#include "tst_job.moc"
