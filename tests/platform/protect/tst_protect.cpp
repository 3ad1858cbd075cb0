/*
 * Checks the sealing of bytes with ProtectData and their opening with UnprotectData, which use a
 * per-user key file at UserKeyPath. init deletes that key before every test function, so the first
 * ProtectData in each test creates it and later calls in the same test reuse it. The tests cover
 * round trips, a new nonce for every blob, folder and file modes under several umasks, refusal of
 * key files that others can read, that another user owns or that have the wrong size, the reasons
 * UnprotectData reports, and blobs that were altered or cut short.
 */
#include "platform/error/UserError.h"
#include "platform/protect/Protect.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns the permission bits together with the setuid, setgid and sticky bits (mask 07777). stat
// follows symbolic links. A failed stat gives 0, so a missing path never equals an expected mode
// such as 0600.
mode_t ModeOf(const QString& path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// A file that cannot be opened reads as an empty array, so a missing file and an empty file give
// the same result here.
QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestProtect : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before every test function, so each one starts with no key and its first
    // ProtectData creates a new one.
    void init() { QFile::remove(UserKeyPath()); }

    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("password") << QByteArray("S3cr3t-P\xc3\xa4sswort");
        QByteArray all;
        for (int i = 0; i < 256; ++i)
            all += char(i);
        QTest::newRow("every byte") << all;
        QTest::newRow("large") << QByteArray(100000, 'x');
    }

    void roundTrip()
    {
        QFETCH(QByteArray, plain);
        const QByteArray blob = ProtectData(plain);
        // The sealed blob must not hold the plain bytes as they are. The empty row is excluded
        // because every array contains the empty array.
        QVERIFY(!blob.contains(plain) || plain.isEmpty());
        const std::optional<QByteArray> back = UnprotectData(blob);
        QVERIFY(back.has_value());
        QCOMPARE(*back, plain);
    }

    // A fresh nonce each time: the same secret never gives the same blob.
    void freshNoncePerCall()
    {
        const QByteArray a = ProtectData("same");
        const QByteArray b = ProtectData("same");
        QVERIFY(a != b);
        QCOMPARE(UnprotectData(a).value(), QByteArray("same"));
        QCOMPARE(UnprotectData(b).value(), QByteArray("same"));
    }

    void keyFoldersArePrivate_data()
    {
        QTest::addColumn<int>("mask");
        QTest::newRow("umask 000") << 0;
        QTest::newRow("umask 022") << 022;
        QTest::newRow("umask 277") << 0277;
    }

    // Every folder made for the key is the user's alone, whatever the umask.
    void keyFoldersArePrivate()
    {
        QFETCH(int, mask);
        QTemporaryDir dir;
        // XDG_DATA_HOME is pointed at a three-level path that does not exist yet, so ProtectData
        // has to create every folder on the way to the key.
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path() + QStringLiteral("/new/share")));
        // The umask is set only around the sealing and put back before any check, because a
        // failing QCOMPARE returns at once. With umask 022 a plain mkdir with 0777 would give
        // 0755, and 0277 would even take the owner's write bit away, so 0700 and 0600 can only
        // come from modes that the code sets itself.
        const mode_t oldMask = ::umask(mode_t(mask));
        QString error;
        try {
            ProtectData("x");
        } catch (const UserError& e) {
            error = e.text();
        }
        ::umask(oldMask);
        // The key path is read while XDG_DATA_HOME still points into the temporary tree, so it
        // names the key that was just created there.
        const QString key = UserKeyPath();
        qputenv("XDG_DATA_HOME", saved);
        QCOMPARE(error, QString());
        for (const char* folder : {"/new", "/new/share", "/new/share/nebulift"})
            QCOMPARE(ModeOf(dir.path() + QLatin1String(folder)), mode_t(0700));
        QCOMPARE(ModeOf(key), mode_t(0600));
    }

    void keyNotPrivateIsRefused_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("foreignOwner");
        QTest::addColumn<QString>("fix");
        QTest::newRow("readable by all") << 0644 << false << "chmod 600";
        QTest::newRow("readable by the group") << 0640 << false << "chmod 600";
        QTest::newRow("readable by others only") << 0604 << false << "chmod 600";
        QTest::newRow("writable by the group") << 0620 << false << "chmod 600";
        QTest::newRow("owned by another user") << 0600 << true << "chown";
    }

    // A key that others may read, or that another user owns, protects nothing: both sealing
    // and opening refuse it with a message that names the file and says how to fix it, and
    // the file is left as it is.
    void keyNotPrivateIsRefused()
    {
        QFETCH(int, mode);
        QFETCH(bool, foreignOwner);
        QFETCH(QString, fix);
        // Sealing first creates the key and gives a blob for the opening case. Only after that is
        // the key's mode changed to the row's mode.
        const QByteArray blob = ProtectData("password");
        const QByteArray native = QFile::encodeName(UserKeyPath());
        QCOMPARE(::chmod(native.constData(), mode_t(mode)), 0);
        if (foreignOwner) {
            // As root the key is given away; otherwise it is replaced by a link to a file
            // that root owns, which is what the check sees through the link.
            if (::geteuid() == 0) {
                // Giving a file to another uid and gid requires root. 65534 is used here only as
                // an id that is not the test's own.
                QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
            } else {
                QVERIFY(QFile::remove(UserKeyPath()));
                QVERIFY(QFile::link(QStringLiteral("/etc/passwd"), UserKeyPath()));
            }
        }
        // These bytes are compared after both operations to show that neither of them rewrote or
        // replaced the key. In the link case the read goes through the link.
        const QByteArray before = ReadBytes(UserKeyPath());
        // Pass 0 seals and pass 1 opens. Each must throw a UserError whose text names the key path
        // and the row's fix, either chmod 600 or chown.
        for (int op = 0; op < 2; ++op) {
            QString error;
            try {
                if (op == 0)
                    ProtectData("x");
                else
                    UnprotectData(blob);
            } catch (const UserError& e) {
                error = e.text();
            }
            QVERIFY2(error.contains(UserKeyPath()) && error.contains(fix), qPrintable(error));
        }
        QCOMPARE(ReadBytes(UserKeyPath()), before);
        // The mode is checked only when there is no link, because ModeOf follows the link and
        // would report the linked file's mode.
        if (!foreignOwner)
            QCOMPARE(ModeOf(UserKeyPath()), mode_t(mode));
        QFile::remove(UserKeyPath());
    }

    void unprotectSaysWhy()
    {
        // init removed the key, so even a 60-byte blob that could be well formed is reported as
        // NoKey and not as Damaged.
        UnprotectFailure why = UnprotectFailure::None;
        QVERIFY(!UnprotectData(QByteArray(60, 'x'), &why));
        QCOMPARE(why, UnprotectFailure::NoKey);
        const QByteArray blob = ProtectData("password");
        // A successful open sets the reason back to None. Here it had been NoKey.
        QVERIFY(UnprotectData(blob, &why));
        QCOMPARE(why, UnprotectFailure::None);
        // Twenty bytes is less than the 1 + 24 + 16 = 41 bytes of header and tag, so the key is
        // present but the blob counts as Damaged.
        QVERIFY(!UnprotectData(blob.left(20), &why));
        QCOMPARE(why, UnprotectFailure::Damaged);
        // Deleting the key and sealing again creates a new key. The old blob is then well formed
        // but fails as OtherKey.
        QVERIFY(QFile::remove(UserKeyPath()));
        ProtectData("new key");
        QVERIFY(!UnprotectData(blob, &why));
        QCOMPARE(why, UnprotectFailure::OtherKey);
    }

    void keyIsPrivate()
    {
        ProtectData("x");
        // The key is always 32 bytes long. damagedKeyFileIsReported relies on this size by writing
        // 31 bytes.
        QCOMPARE(QFileInfo(UserKeyPath()).size(), qint64(32));
        QCOMPARE(ModeOf(UserKeyPath()), mode_t(0600));
        QCOMPARE(ModeOf(QFileInfo(UserKeyPath()).absolutePath()), mode_t(0700));
        const QByteArray key = ReadBytes(UserKeyPath());
        ProtectData("y");
        QCOMPARE(ReadBytes(UserKeyPath()), key); // created once, then reused
    }

    void damagedBlob_data()
    {
        QTest::addColumn<int>("flip");     // byte to change, or -1
        QTest::addColumn<int>("keepSize"); // bytes to keep, or -1
        QTest::newRow("version byte") << 0 << -1;
        QTest::newRow("nonce") << 7 << -1;
        QTest::newRow("tag") << 30 << -1;
        QTest::newRow("last byte") << 48 << -1;
        QTest::newRow("one byte short") << -1 << 48;
        QTest::newRow("header only") << -1 << 25;
        QTest::newRow("nothing") << -1 << 0;
    }

    void damagedBlob()
    {
        QFETCH(int, flip);
        QFETCH(int, keepSize);
        QByteArray blob = ProtectData("password");
        // For the 8 bytes of "password" the blob is 49 bytes: 1 version byte, 24 bytes of nonce,
        // 16 of tag and 8 of sealed text. The rows below flip byte 0, byte 7 in the nonce, byte 30
        // in the tag, or byte 48, the last one.
        QCOMPARE(blob.size(), 1 + 24 + 16 + 8);
        // XOR with 0x01 changes the lowest bit, so the flipped byte always differs from the
        // original.
        if (flip >= 0)
            blob[flip] = char(blob.at(flip) ^ 0x01);
        // Keeping 48 bytes drops only the last one, and 25 keeps just the version byte and the
        // nonce.
        if (keepSize >= 0)
            blob.truncate(keepSize);
        QVERIFY(!UnprotectData(blob).has_value());
    }

    // A blob sealed by another user (another key) does not open; nor does any blob before
    // this user has a key at all.
    void otherKeyFails()
    {
        const QByteArray blob = ProtectData("password");
        QVERIFY(QFile::remove(UserKeyPath()));
        // Opening without a key fails, and the next line shows that it does not create a key as a
        // side effect.
        QVERIFY(!UnprotectData(blob).has_value());
        QVERIFY(!QFile::exists(UserKeyPath()));
        ProtectData("new key");
        QVERIFY(!UnprotectData(blob).has_value());
    }

    // A key file of the wrong size is reported with its name and never replaced.
    void damagedKeyFileIsReported()
    {
        const QByteArray blob = ProtectData("password");
        // A 31-byte key, one byte short of the 32 that ProtectData writes, stands for a damaged
        // key file.
        QFile key(UserKeyPath());
        QVERIFY(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
        key.write(QByteArray(31, 'k'));
        key.close();
        for (int op = 0; op < 2; ++op) {
            QString error;
            try {
                if (op == 0)
                    ProtectData("x");
                else
                    UnprotectData(blob);
            } catch (const UserError& e) {
                error = e.text();
            }
            QVERIFY2(error.contains(UserKeyPath()), qPrintable(error));
        }
        // Neither operation replaced the short key, even though sealing creates a key whenever
        // none exists.
        QCOMPARE(ReadBytes(UserKeyPath()), QByteArray(31, 'k'));
    }
};

NEBULIFT_TEST_CORE_MAIN(TestProtect)
#include "tst_protect.moc"
