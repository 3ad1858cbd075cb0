// The delivery record: what it keeps of each archive and each held frame, one folder under
// any spelling, entries it cannot understand set aside one by one, files that cannot be read
// set aside and never emptied, two writers at once, writers killed in the middle of a write,
// pruning, and the earlier version's record taken over.

#include "app/DeliveryRecord.h"
#include "tests/support/TestMain.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace {

QString Helper()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/record_writer");
}

DeliveryEntry Entry(const QString& folder, const QString& name)
{
    DeliveryEntry entry;
    entry.folder = folder;
    entry.name = name;
    entry.size = 1234567;
    entry.sha256 = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256);
    entry.token = QStringLiteral("0a1b2c3d");
    return entry;
}

// What is wrong with the record as record_writer leaves it: an entry that is not one of its
// whole entries, or a record that needed setting aside. Empty when all is well.
QString Torn(DeliveryRecord& record, const QString& folder)
{
    const QList<DeliveryEntry> entries = record.Entries(folder);
    if (!record.Notice.isEmpty())
        return record.Notice;
    for (const DeliveryEntry& entry : entries) {
        const int n = entry.size;
        if (entry.name != QString::number(n) + QStringLiteral(".zip") ||
            entry.token != QString::number(n, 16) || entry.parts.size() != 1 ||
            entry.sha256 !=
                QCryptographicHash::hash(entry.name.toUtf8(), QCryptographicHash::Sha256))
            return QStringLiteral("torn entry %1").arg(entry.name);
    }
    return {};
}

QStringList Names(const QList<DeliveryEntry>& entries)
{
    QStringList names;
    for (const DeliveryEntry& entry : entries)
        names << entry.name;
    return names;
}

} // namespace

class TestDeliveryRecord : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void livesInTheStateFolder()
    {
        QCOMPARE(DeliveryRecord::DefaultDirectory(),
                 qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/nebulift/deliveries"));
    }

    // An archive goes from packed to delivered; its entry stays while a temporary file it
    // left on a server is still to be removed, and goes once none is left.
    void entryFromPackingToCleanedUp()
    {
        QTemporaryDir dir;
        DeliveryRecord record(dir.filePath(QStringLiteral("state/deliveries")));
        const QString folder = QStringLiteral("/astro/M42");
        DeliveryEntry entry = Entry(folder, QStringLiteral("M42 2026-12-16 02-05.zip"));
        record.Put(entry);
        record.Put(Entry(QStringLiteral("/astro/M31"), QStringLiteral("M31 2026-12-16 02-05.zip")));
        const DeliveryEntry::Part first{QStringLiteral("ftp.example.org"), QStringLiteral("in"),
                                        entry.token};
        const DeliveryEntry::Part second{QStringLiteral("ftp.example.org"), QStringLiteral("old"),
                                         entry.token};
        record.AddPart(folder, entry.name, first);
        record.AddPart(folder, entry.name, second);
        record.AddPart(folder, entry.name, first); // once is enough
        record.SetState(folder, entry.name, DeliveryEntry::Uploading);

        // Read back from the file by a record of its own, as the next run would.
        DeliveryRecord next(record.Directory());
        const QList<DeliveryEntry> left = next.Undelivered(folder);
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.at(0).name, entry.name);
        QCOMPARE(left.at(0).size, entry.size);
        QCOMPARE(left.at(0).sha256, entry.sha256);
        QCOMPARE(left.at(0).token, entry.token);
        QCOMPARE(left.at(0).state, DeliveryEntry::Uploading);
        QCOMPARE(left.at(0).parts, (QList<DeliveryEntry::Part>{first, second}));

        next.SetState(folder, entry.name, DeliveryEntry::Delivered);
        QVERIFY(next.Undelivered(folder).isEmpty());
        next.RemoveParts(folder, entry.name, {first});
        QCOMPARE(Names(next.Entries(folder)), QStringList{entry.name}); // `second` is still there
        next.RemoveParts(folder, entry.name, {second});
        QCOMPARE(Names(next.Entries(folder)), QStringList());
        QCOMPARE(Names(next.Entries(QStringLiteral("/astro/M31"))),
                 QStringList{QStringLiteral("M31 2026-12-16 02-05.zip")});
        QVERIFY(next.Notice.isEmpty());
        // A folder with nothing left keeps no file.
        QVERIFY(!QFile::exists(next.FileFor(folder)));
    }

    // A run through a link, with a trailing "/", or through a link re-pointed since, finds what
    // another spelling of the same folder left.
    void oneFolderUnderAnySpelling()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("nights/2026-12-17")));
        const QString night = dir.filePath(QStringLiteral("nights/2026-12-17"));
        const QString tonight = dir.filePath(QStringLiteral("tonight"));
        QVERIFY(QFile::link(night, tonight));
        DeliveryRecord record(dir.filePath(QStringLiteral("state")));
        record.Put(Entry(tonight + u'/', QStringLiteral("M42 2026-12-17 23-05.zip")));
        record.UpdateHeldFrames(tonight, {QStringLiteral("M42_0006.fit")}, {});
        // The link now points elsewhere: the night it pointed to keeps its archive.
        QVERIFY(QFile::remove(tonight));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("nights/2026-12-18")));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nights/2026-12-18")), tonight));
        QVERIFY(record.Undelivered(tonight).isEmpty());
        for (const QString& spelling :
             {night, night + u'/', dir.filePath(QStringLiteral("nights/../nights/2026-12-17"))}) {
            const QList<DeliveryEntry> left = record.Undelivered(spelling);
            QCOMPARE(Names(left), QStringList{QStringLiteral("M42 2026-12-17 23-05.zip")});
            QCOMPARE(left.at(0).folder, QFileInfo(night).canonicalFilePath());
            QCOMPARE(record.HeldFrames(spelling), QStringList{QStringLiteral("M42_0006.fit")});
        }
        record.UpdateHeldFrames(night, {}, {QStringLiteral("M42_0006.fit")});
        QVERIFY(record.HeldFrames(night).isEmpty());
    }

    // A file that is not a record of its folder is set aside whole, with a notice; it is never
    // emptied in place.
    void unreadableRecordIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("archives: M42.zip\n");
        QTest::newRow("cut short") << QByteArray("{\"archives\": [{\"folder\": \"/astro\"");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("an array") << QByteArray("[1, 2, 3]");
        QTest::newRow("archives not a list")
            << QByteArray("{\"folder\": \"<folder>\", \"archives\": {\"a\": 1}}");
        QTest::newRow("another folder's")
            << QByteArray("{\"folder\": \"/else\", \"archives\": []}");
    }

    void unreadableRecordIsKeptAside()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString folder = QStringLiteral("/astro/M42");
        DeliveryRecord record(dir.filePath(QStringLiteral("state")));
        const QString path = record.FileFor(folder);
        QVERIFY(QDir().mkpath(record.Directory()));
        content.replace("<folder>", folder.toUtf8());
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        QVERIFY(record.Entries(folder).isEmpty());
        const QString pattern = QFileInfo(path).fileName() + QStringLiteral(".unreadable-*");
        const QStringList aside = QDir(record.Directory()).entryList({pattern});
        QCOMPARE(aside.size(), 1);
        QVERIFY2(record.Notice.contains(record.Directory() + u'/' + aside.at(0)),
                 qPrintable(record.Notice));
        QFile kept(record.Directory() + u'/' + aside.at(0));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content);

        // The next write begins a new record; the kept one stays as it was.
        record.Put(Entry(folder, QStringLiteral("a.zip")));
        QCOMPARE(Names(record.Entries(folder)), QStringList{QStringLiteral("a.zip")});
        QCOMPARE(QDir(record.Directory()).entryList({pattern}), aside);
    }

    // One entry it does not understand (a state of a newer version, a name that would reach
    // outside the folder) costs only that entry: it goes to a side file, named in the notice,
    // and the others are delivered as before.
    void unknownEntriesAreKeptAsideOneByOne()
    {
        QTemporaryDir dir;
        const QString folder = QStringLiteral("/astro/M42");
        DeliveryRecord record(dir.filePath(QStringLiteral("state")));
        record.Put(Entry(folder, QStringLiteral("good.zip")));
        record.Put(Entry(folder, QStringLiteral("also good.zip")));
        QFile file(record.FileFor(folder));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        QJsonArray archives = object.value(QStringLiteral("archives")).toArray();
        const QJsonObject good = archives.at(0).toObject();
        const auto variant = [&](const char* key, const QJsonValue& value) {
            QJsonObject changed = good;
            changed.insert(QLatin1String(key), value);
            return changed;
        };
        archives.insert(1, variant("state", QStringLiteral("lost")));
        archives.append(variant("name", QStringLiteral("../outside.zip")));
        archives.append(variant("name", QStringLiteral("sub/inner.zip")));
        archives.append(variant("name", QStringLiteral("..")));
        archives.append(variant("folder", QStringLiteral("relative/path")));
        archives.append(QStringLiteral("not an object"));
        object.insert(QStringLiteral("archives"), archives);
        object.insert(QStringLiteral("held"),
                      QJsonArray{QStringLiteral("M42_0006.fit"), QStringLiteral("../x.fit")});
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(object).toJson());
        file.close();

        QCOMPARE(Names(record.Undelivered(folder)),
                 (QStringList{QStringLiteral("good.zip"), QStringLiteral("also good.zip")}));
        const QStringList side =
            QDir(record.Directory()).entryList({QStringLiteral("*.unreadable-entries-*")});
        QCOMPARE(side.size(), 1);
        QVERIFY2(record.Notice.contains(side.at(0)) &&
                     record.Notice.contains(QStringLiteral("held 7")),
                 qPrintable(record.Notice));
        QFile kept(record.Directory() + u'/' + side.at(0));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        const QByteArray keptBytes = kept.readAll();
        QVERIFY(keptBytes.contains("../outside.zip") && keptBytes.contains("lost"));
        QCOMPARE(record.HeldFrames(folder), QStringList{QStringLiteral("M42_0006.fit")});
        // Written back without them: the next read has nothing to say.
        QVERIFY(record.Notice.isEmpty());
    }

    // Two writers on one folder's file at once: the first holds the lock while the second is
    // certainly trying to take it; neither loses the other's entries.
    void twoWritersKeepEachOthersEntries()
    {
        QTemporaryDir dir;
        const QString records = dir.filePath(QStringLiteral("state"));
        const QString mark = dir.filePath(QStringLiteral("second-started"));
        QProcess a;
        QProcess b;
        a.start(Helper(), {records, QStringLiteral("/a"), QStringLiteral("1000"),
                           QStringLiteral("40"), QStringLiteral("--hold-until"), mark});
        b.start(Helper(), {records, QStringLiteral("/a"), QStringLiteral("2000"),
                           QStringLiteral("40"), QStringLiteral("--mark"), mark});
        for (QProcess* p : {&a, &b}) {
            QVERIFY2(p->waitForFinished(60000), qPrintable(Helper()));
            QVERIFY2(p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0,
                     p->readAllStandardError().constData());
        }
        DeliveryRecord record(records);
        QCOMPARE(Torn(record, QStringLiteral("/a")), QString());
        QCOMPARE(record.Entries(QStringLiteral("/a")).size(), 80);
    }

    // A writer killed at any point of a write leaves the earlier whole record, which the next
    // run reads without setting anything aside.
    void writerKilledMidWriteLeavesWholeRecord()
    {
        QTemporaryDir dir;
        const QString records = dir.filePath(QStringLiteral("state"));
        QRandomGenerator random(17);
        int before = 0;
        for (int round = 0; round < 30; ++round) {
            QProcess victim;
            victim.start(Helper(), {records, QStringLiteral("/a"),
                                    QString::number(100 * (round + 1)), QStringLiteral("100")});
            QVERIFY2(victim.waitForStarted(), qPrintable(Helper()));
            QTest::qSleep(5 + int(random.bounded(100)));
            victim.kill(); // SIGKILL: nothing of the writer runs any more
            QVERIFY(victim.waitForFinished(60000));
            DeliveryRecord record(records);
            QCOMPARE(Torn(record, QStringLiteral("/a")), QString());
            const int now = int(record.Entries(QStringLiteral("/a")).size());
            QVERIFY2(now >= before, qPrintable(QStringLiteral("round %1").arg(round)));
            before = now;
        }
        QVERIFY(QDir(records).entryList({QStringLiteral("*.unreadable-*")}).isEmpty());
    }

    // Delivered entries nobody came back for, and folders that are gone, are dropped after a
    // month; a folder's file is not touched while it is younger, and an existing folder keeps
    // what it has not delivered whatever its age.
    void oldEntriesArePruned()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("kept")));
        const QString kept = QFileInfo(dir.filePath(QStringLiteral("kept"))).canonicalFilePath();
        const QString gone = dir.filePath(QStringLiteral("gone"));
        const QString goneRecently = dir.filePath(QStringLiteral("gone recently"));
        DeliveryRecord record(dir.filePath(QStringLiteral("state")));
        DeliveryEntry delivered = Entry(kept, QStringLiteral("delivered.zip"));
        delivered.parts.append({QStringLiteral("s"), QStringLiteral("in"), delivered.token});
        delivered.state = DeliveryEntry::Delivered;
        record.Put(delivered);
        record.Put(Entry(kept, QStringLiteral("pending.zip")));
        record.Put(Entry(gone, QStringLiteral("lost.zip")));
        record.Put(Entry(goneRecently, QStringLiteral("recent.zip")));
        // A month and a day pass for all but the last.
        const QDateTime old =
            QDateTime::currentDateTimeUtc().addDays(-DeliveryRecord::KeepDays - 1);
        for (const QString& folder : {kept, gone}) {
            QFile file(record.FileFor(folder));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QByteArray bytes = file.readAll();
            file.close();
            bytes.replace(QDateTime::currentDateTimeUtc().toString(Qt::ISODate).left(13).toUtf8(),
                          old.toString(Qt::ISODate).left(13).toUtf8());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(bytes);
            file.flush(); // or the close would stamp it with the present again
            QVERIFY(file.setFileTime(old.toLocalTime(), QFileDevice::FileModificationTime));
            file.close();
        }
        record.PruneOthers();
        QCOMPARE(Names(record.Entries(kept)), QStringList{QStringLiteral("pending.zip")});
        QVERIFY(!QFile::exists(record.FileFor(gone)));
        QCOMPARE(Names(record.Entries(goneRecently)), QStringList{QStringLiteral("recent.zip")});
    }

    // The record an earlier version kept (one file for every folder, folders as typed) is
    // taken over once: its entries land under their folders' canonical paths, and the old
    // file is kept aside, not read again.
    void earlierVersionsRecordIsTakenOver()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("night")));
        const QString night = QFileInfo(dir.filePath(QStringLiteral("night"))).canonicalFilePath();
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("state")));
        const QString old = dir.filePath(QStringLiteral("state/deliveries.json"));
        QJsonArray archives;
        for (const QString& name : {QStringLiteral("a.zip"), QStringLiteral("b.zip")}) {
            DeliveryEntry entry = Entry(night + u'/', name);
            archives.append(
                QJsonObject{{QStringLiteral("folder"), entry.folder},
                            {QStringLiteral("name"), entry.name},
                            {QStringLiteral("size"), QString::number(entry.size)},
                            {QStringLiteral("sha256"), QString::fromLatin1(entry.sha256.toHex())},
                            {QStringLiteral("state"), QStringLiteral("uploading")},
                            {QStringLiteral("token"), entry.token},
                            {QStringLiteral("parts"), QJsonArray()}});
        }
        QFile file(old);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("archives"), archives}}).toJson());
        file.close();

        DeliveryRecord record(dir.filePath(QStringLiteral("state/deliveries")));
        const QList<DeliveryEntry> left = record.Undelivered(night);
        QCOMPARE(Names(left), (QStringList{QStringLiteral("a.zip"), QStringLiteral("b.zip")}));
        QCOMPARE(left.at(0).state, DeliveryEntry::Uploading);
        QVERIFY(!QFile::exists(old));
        QCOMPARE(QDir(dir.filePath(QStringLiteral("state")))
                     .entryList({QStringLiteral("deliveries.json.taken-over-*")})
                     .size(),
                 1);
    }
};

NEBULIFT_TEST_CORE_MAIN(TestDeliveryRecord)
#include "tst_deliveryrecord.moc"
