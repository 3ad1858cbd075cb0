/*
 * Exercises ProtectData, UnprotectData and the per-user key file at UserKeyPath(). A sealed blob
 * must open back to exactly its input and must differ between calls. It must refuse to open when
 * any byte is changed, when it is cut short or when it was sealed under another key. The key file
 * must be 32 bytes and owner-only, made once and never rewritten. init deletes the key before each
 * test, so the first ProtectData call in every test creates a fresh one.
 */
#include "Protect.h"
#include "TestMain.h"
#include "UserError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

namespace {

// Keeps only the permission bits (mask 07777), so the file-type bits of st_mode drop out; a failed
// stat gives 0, which matches neither 0600 nor 0700.
mode_t ModeOf(const QString& path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// An empty array when the file cannot be opened.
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
    void init() { QFile::remove(UserKeyPath()); }

    // Rows cover zero bytes, non-ASCII bytes, all 256 byte values including NUL, and an input of
    // 100000 bytes.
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
        // An empty input is contained in any blob, so only non-empty input is checked for
        // appearing in the clear.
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

    void keyIsPrivate()
    {
        // The first call after init creates the key; the second call below must reuse it
        // unchanged.
        ProtectData("x");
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
        // For the 8-byte "password" the blob is 1 + 24 + 16 + 8 = 49 bytes. Index 48 is therefore
        // its last byte, keeping 48 drops exactly one byte, and keeping 25 leaves only the first 1
        // + 24.
        QCOMPARE(blob.size(), 1 + 24 + 16 + 8);
        if (flip >= 0)
            blob[flip] = char(blob.at(flip) ^ 0x01);
        if (keepSize >= 0)
            blob.truncate(keepSize);
        QVERIFY(!UnprotectData(blob).has_value());
    }

    // A blob sealed by another user (another key) does not open; nor does any blob before
    // this user has a key at all.
    void otherKeyFails()
    {
        const QByteArray blob = ProtectData("password");
        // With the key gone, the opening attempt must fail and must not create a key as a side
        // effect.
        QVERIFY(QFile::remove(UserKeyPath()));
        QVERIFY(!UnprotectData(blob).has_value());
        QVERIFY(!QFile::exists(UserKeyPath()));
        ProtectData("new key");
        QVERIFY(!UnprotectData(blob).has_value());
    }

    // A key file of the wrong size is reported with its name and never replaced.
    void damagedKeyFileIsReported()
    {
        const QByteArray blob = ProtectData("password");
        QFile key(UserKeyPath());
        QVERIFY(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
        key.write(QByteArray(31, 'k'));
        key.close();
        // op 0 seals and op 1 opens, and both must throw a UserError naming the key path; if
        // nothing throws, error stays empty and the check fails.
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
        // The 31-byte key file is left exactly as written, not replaced by a new key.
        QCOMPARE(ReadBytes(UserKeyPath()), QByteArray(31, 'k'));
    }
};

NEBULIFT_TEST_CORE_MAIN(TestProtect)
#include "test_protect.moc"
