// The delivery record: what it keeps of each archive, a record that cannot be read set aside
// and never emptied, runs on different folders writing it at once, and writers killed in the
// middle of a write.

#include "app/DeliveryRecord.h"
#include "tests/support/TestMain.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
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
QString Torn(DeliveryRecord& record)
{
    const QList<DeliveryEntry> entries = record.Entries();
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
        QCOMPARE(DeliveryRecord::DefaultPath(), qEnvironmentVariable("XDG_STATE_HOME") +
                                                    QStringLiteral("/nebulift/deliveries.json"));
    }

    // An archive goes from packed to delivered; its entry stays while a temporary file it
    // left on a server is still to be removed, and goes once none is left.
    void entryFromPackingToCleanedUp()
    {
        QTemporaryDir dir;
        DeliveryRecord record(dir.filePath(QStringLiteral("state/deliveries.json")));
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
        DeliveryRecord next(record.Path());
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
        QCOMPARE(Names(next.Entries()).count(entry.name), 1); // `second` is still on the server
        next.RemoveParts(folder, entry.name, {second});
        QCOMPARE(Names(next.Entries()), QStringList{QStringLiteral("M31 2026-12-16 02-05.zip")});
        QVERIFY(next.Notice.isEmpty());
    }

    void unreadableRecordIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("archives: M42.zip\n");
        QTest::newRow("cut short") << QByteArray("{\"archives\": [{\"folder\": \"/astro\"");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("unknown state") << QByteArray(
            "{\"archives\": [{\"folder\": \"/a\", \"name\": \"a.zip\", \"size\": \"1\", "
            "\"sha256\": \"" +
            QByteArray(64, 'a') + "\", \"state\": \"lost\", \"parts\": []}]}");
    }

    void unreadableRecordIsKeptAside()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("deliveries.json"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        DeliveryRecord record(path);
        QVERIFY(record.Entries().isEmpty());
        const QStringList aside =
            QDir(dir.path()).entryList({QStringLiteral("deliveries.json.unreadable-*")});
        QCOMPARE(aside.size(), 1);
        QVERIFY2(record.Notice.contains(dir.filePath(aside.at(0))), qPrintable(record.Notice));
        QFile kept(dir.filePath(aside.at(0)));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content);

        // The next write begins a new record; the kept one stays as it was.
        record.Put(Entry(QStringLiteral("/a"), QStringLiteral("a.zip")));
        QCOMPARE(Names(DeliveryRecord(path).Entries()), QStringList{QStringLiteral("a.zip")});
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("deliveries.json.unreadable-*")}),
                 aside);
    }

    // Two runs on different folders write at once: neither loses the other's entries.
    void twoWritersKeepEachOthersEntries()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("deliveries.json"));
        QProcess a;
        QProcess b;
        a.start(Helper(),
                {path, QStringLiteral("/a"), QStringLiteral("1000"), QStringLiteral("40")});
        b.start(Helper(),
                {path, QStringLiteral("/b"), QStringLiteral("2000"), QStringLiteral("40")});
        for (QProcess* p : {&a, &b}) {
            QVERIFY2(p->waitForFinished(60000), qPrintable(Helper()));
            QVERIFY2(p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0,
                     p->readAllStandardError().constData());
        }
        DeliveryRecord record(path);
        QCOMPARE(Torn(record), QString());
        QCOMPARE(record.Entries().size(), 80);
    }

    // A writer killed at any point of a write leaves the earlier whole record, which the next
    // run reads without setting anything aside.
    void writerKilledMidWriteLeavesWholeRecord()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("deliveries.json"));
        QRandomGenerator random(17);
        int before = 0;
        for (int round = 0; round < 30; ++round) {
            QProcess victim;
            victim.start(Helper(), {path, QStringLiteral("/a"), QString::number(100 * (round + 1)),
                                    QStringLiteral("100")});
            QVERIFY2(victim.waitForStarted(), qPrintable(Helper()));
            QTest::qSleep(5 + int(random.bounded(100)));
            victim.kill(); // SIGKILL: nothing of the writer runs any more
            QVERIFY(victim.waitForFinished(60000));
            DeliveryRecord record(path);
            QCOMPARE(Torn(record), QString());
            const int now = int(record.Entries().size());
            QVERIFY2(now >= before, qPrintable(QStringLiteral("round %1").arg(round)));
            before = now;
        }
        QVERIFY(QDir(dir.path()).entryList({QStringLiteral("*.unreadable-*")}).isEmpty());
    }
};

NEBULIFT_TEST_CORE_MAIN(TestDeliveryRecord)
#include "tst_deliveryrecord.moc"
