// The upload module's delivery over every protocol: the content checked with the strongest
// check the server has (or its size, saying so), a damaged upload never reported as done,
// a store continued only from what can be vouched for, and an earlier run's temporary file
// continued only when the server's checksum shows it is the archive's beginning.

#include "tests/support/Checks.h"
#include "tests/support/FtpTestHelpers.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestMain.h"
#include "tests/support/UploadWindow.h"
#include "upload/DMFtpData.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <zlib.h>

using TestSupport::LoopbackServer;
using TestSupport::RandomFile;

Q_DECLARE_METATYPE(FtpProtocol)

namespace {

const QString ArchiveName = QStringLiteral("M42 2026-12-16 02-05.zip");
const QString Token = QStringLiteral("0badc0de");

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

quint32 crcOf(const QByteArray& bytes)
{
    return quint32(
        crc32_z(0, reinterpret_cast<const Bytef*>(bytes.constData()), size_t(bytes.size())));
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Points the module at the server, trusting it as a user would after checking it.
void pointAt(TDMFtp& dm, FtpProtocol protocol, const LoopbackServer& server)
{
    dm.Ftp.setProtocol(protocol);
    if (server.isSftp())
        dm.Ftp.setKnownHostsFiles({server.sftp()->knownHostsFile()});
    else if (protocol != FtpProtocol::Ftp)
        dm.Ftp.setTrustedFingerprints({server.fingerprint()});
    TestSupport::SetAccount(dm.Ftp, server.hostPort(), server.user(), server.password());
}

} // namespace

class TestDMFtpVerify : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_files.isValid()); }

    void delivery_data()
    {
        QTest::addColumn<FtpProtocol>("protocol");
        QTest::addColumn<QString>("faults"); // the FTP server's; SFTP rows have none
        // What lies on the server under this run's temporary name before the upload:
        // "" nothing, "prefix" the archive's first 40 %, "other" 40 % of other bytes,
        // "larger" more bytes than the archive has. Set: the module is to continue it.
        QTest::addColumn<QString>("earlier");
        // The digests packing gives: "sha" the archive's SHA-256, "crc" its CRC-32,
        // "wrong sha" a SHA-256 of other bytes, "" none.
        QTest::addColumn<QString>("digests");
        QTest::addColumn<QString>("error"); // empty: the upload must succeed
        QTest::addColumn<QString>("verification");
        QTest::addColumn<bool>("continued"); // the earlier part was continued
        // After a cut: 1 the store went on (APPE), 0 it started again (no APPE), -1 either.
        QTest::addColumn<int>("appended");

        const QString sha256 = QStringLiteral("verified: SHA-256 matches");
        // A trailing "*": the text begins so.
        const QString readBack = QStringLiteral("verified by reading back *");
        const QString damaged = QStringLiteral("does not match the archive");
        const QString differs = QStringLiteral("differs from the archive");
        for (const FtpProtocol p : {FtpProtocol::Ftp, FtpProtocol::FtpExplicitTls,
                                    FtpProtocol::FtpImplicitTls, FtpProtocol::Sftp}) {
            const bool sftp = p == FtpProtocol::Sftp;
            const QString name = TestSupport::ProtocolName(p);
            auto row = [&name](const char* text) -> QTestData& {
                return QTest::newRow(qPrintable(name + QStringLiteral(", ") + QLatin1String(text)));
            };
            const QString best = sftp ? readBack : sha256;
            row("best check") << p << ""
                              << ""
                              << "sha"
                              << "" << best << false << -1;
            // Continued only where the server's own checksum vouches for the beginning, or
            // where there is none (SFTP), its bytes read back.
            row("earlier part, its prefix matches") << p << ""
                                                    << "prefix"
                                                    << "sha"
                                                    << "" << best << true << -1;
            row("earlier part of other bytes") << p << ""
                                               << "other"
                                               << "sha"
                                               << "" << best << false << -1;
            row("earlier part larger than the archive") << p << ""
                                                        << "larger"
                                                        << ""
                                                        << "" << best << false << -1;
            // A store cut on the way goes on from what is read back at the server's end
            // (over SFTP through two channels, whose ranges may lie beyond a hole).
            for (const int cut : {150000, 600000, 1000000}) {
                const QString none = sftp ? QString() : QStringLiteral("checksums:none ");
                row(qPrintable(QStringLiteral("no checksum, cut after %1 bytes").arg(cut)))
                    << p << none + QStringLiteral("drop-once-after:%1").arg(cut) << ""
                    << "sha"
                    << "" << readBack << false << 1;
            }
            if (sftp)
                continue;
            // Damage the server did to the stored file, at its start, inside and at its
            // end: the read-back meets it, and the archive is kept.
            for (const int at : {10, 524288, 1048580})
                row(qPrintable(QStringLiteral("no checksum, byte %1 damaged").arg(at)))
                    << p << QStringLiteral("checksums:none corrupt-stored:%1").arg(at) << ""
                    << "sha" << differs << "" << false << -1;
            row("no checksum, reading refused")
                << p << "checksums:none refuse-retr"
                << ""
                << "sha"
                << ""
                << "verified by size only: the server offers no checksum and refuses to hand "
                   "the file back*"
                << false << -1;
            // A lying SIZE plus a cut: the read-back at the false end does not match, the
            // store starts again, and the liar is never reported as a success.
            for (const char* lie : {"wrong-size:1", "wrong-size:-1"})
                row(qPrintable(QStringLiteral("no checksum, %1, cut").arg(QLatin1String(lie))))
                    << p
                    << QStringLiteral("checksums:none %1 drop-once-after:300000")
                           .arg(QLatin1String(lie))
                    << ""
                    << "sha"
                    << "misreports sizes"
                    << "" << false << 0;
            // More on the server than this run handed over is not ours to continue.
            row("SIZE beyond what was sent, cut")
                << p << "wrong-size:5000000 drop-once-after:300000"
                << ""
                << "sha"
                << "misreports sizes"
                << "" << false << 0;
            row("server's checksum lies") << p << "lie-hash"
                                          << ""
                                          << "sha" << damaged << "" << false << -1;
            // Content right by the checksum, but the size misreported: never a success.
            row("size misreported, no cut") << p << "wrong-size:1"
                                            << ""
                                            << "sha"
                                            << "misreports sizes"
                                            << "" << false << -1;
            // A size one byte off plus a cut: the store must not go on at the false offset
            // and the check must not ask the liar. Never reported as done.
            row("size one byte long, cut") << p << "wrong-size:1 drop-after:300000"
                                           << ""
                                           << "sha"
                                           << "*"
                                           << "" << false << -1;
            row("size one byte short, cut") << p << "wrong-size:-1 drop-after:300000"
                                            << ""
                                            << "sha"
                                            << "*"
                                            << "" << false << -1;
        }
        const auto ftp = FtpProtocol::Ftp;
        QTest::newRow("plain FTP, only XCRC, CRC from packing")
            << ftp << "checksums:XCRC"
            << ""
            << "crc"
            << ""
            << "verified: CRC-32 matches" << false << -1;
        QTest::newRow("plain FTP, only XCRC, CRC read from the archive")
            << ftp << "checksums:XCRC"
            << ""
            << ""
            << ""
            << "verified: CRC-32 matches" << false << -1;
        // A CRC below 0x10000000 written as servers do: without its leading zeros, or
        // after "0x".
        for (const char* format : {"bare", "0x"})
            QTest::newRow(qPrintable(QStringLiteral("plain FTP, XCRC written %1").arg(format)))
                << ftp << QStringLiteral("checksums:XCRC crc-format:%1").arg(format) << ""
                << "crc"
                << ""
                << "verified: CRC-32 matches" << false << -1;
        QTest::newRow("plain FTP, only XMD5 and XSHA1") << ftp << "checksums:XMD5,XSHA1"
                                                        << ""
                                                        << "sha"
                                                        << ""
                                                        << "verified: SHA-1 matches" << false << -1;
        // Each check compared for what it is: a lie of the only check offered fails.
        for (const char* check : {"XCRC", "XMD5", "XSHA1"})
            QTest::newRow(qPrintable(QStringLiteral("plain FTP, only %1, lying once").arg(check)))
                << ftp << QStringLiteral("checksums:%1 lie-hash-once").arg(check) << ""
                << "crc" << damaged << "" << false << -1;
        QTest::newRow("plain FTP, no checksum") << ftp << "checksums:none"
                                                << ""
                                                << "sha"
                                                << "" << readBack << false << -1;
        // The digest packing gave is the one compared: a wrong one fails the upload.
        QTest::newRow("plain FTP, packing's digest differs")
            << ftp << ""
            << ""
            << "wrong sha" << damaged << "" << false << -1;
        // XCRC cannot check part of a file: an earlier part is vouched for by reading it back.
        QTest::newRow("plain FTP, only XCRC, earlier part")
            << ftp << "checksums:XCRC"
            << "prefix"
            << "crc"
            << ""
            << "verified: CRC-32 matches" << true << -1;
    }

    void delivery()
    {
        QFETCH(FtpProtocol, protocol);
        QFETCH(QString, faults);
        QFETCH(QString, earlier);
        QFETCH(QString, digests);
        QFETCH(QString, error);
        QFETCH(QString, verification);
        QFETCH(bool, continued);
        QFETCH(int, appended);

        LoopbackServer server(int(protocol), faults);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const QString folder = server.root() + QStringLiteral("/incoming");
        QDir(server.root()).mkpath(QStringLiteral("incoming"));
        const qint64 size = 1024 * 1024 + 7;
        QString local = RandomFile(m_files.filePath(ArchiveName), size);
        // A CRC written without its leading zeros must have one to leave out.
        while (faults.contains(u"crc-format") && crcOf(readAll(local)) >= 0x10000000)
            local = RandomFile(m_files.filePath(ArchiveName), size);
        const QByteArray bytes = readAll(local);
        const QString part = folder + u'/' + TDMFtp::PartName(ArchiveName, Token);
        if (earlier == u"prefix")
            writeFile(part, bytes.left(size * 4 / 10));
        else if (earlier == u"other")
            writeFile(part, QByteArray(size * 4 / 10, 'x'));
        else if (earlier == u"larger")
            writeFile(part, bytes + "more");

        TestSupport::UploadWindow w;
        QString shownVerification;
        {
            TDMFtp dm(&w.form, w.uploadError, w.bar, w.panel, &w.form);
            w.prepare(dm, 3);
            pointAt(dm, protocol, server);
            dm.PartToken = Token;
            dm.ContinueEarlierPart = !earlier.isEmpty();
            if (digests == u"sha")
                dm.ArchiveSha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
            if (digests == u"wrong sha")
                dm.ArchiveSha256 = QCryptographicHash::hash("other", QCryptographicHash::Sha256);
            if (digests == u"crc")
                dm.ArchiveCrc32 = crcOf(bytes);
            // Two channels at least, so that a cut can leave ranges beyond a hole.
            if (server.isSftp() && faults.contains(u"drop"))
                dm.Ftp.setStreams(2);
            dm.Upload(local, QStringLiteral("incoming"));
            shownVerification = dm.Verification;
        }
        qInfo().noquote() << w.uploadError;
        const QString arrived = folder + u'/' + ArchiveName;
        QVERIFY(QFile::exists(local)); // the module never touches the local archive
        // The earlier part's line; a retry's says which attempt it is.
        const QRegularExpression earlierPart(QStringLiteral("^Continuing from [^(]*$"));
        QCOMPARE(w.shown.filter(earlierPart).size(), continued ? 1 : 0);
        // A cut store may go on or start again; otherwise only a vouched-for part goes on.
        if (!server.isSftp() && !faults.contains(u"drop"))
            QCOMPARE(server.log().filter(QStringLiteral("APPE ")).isEmpty(), !continued);
        // After a cut the rest goes on from a point read back (only the rest is sent), or the
        // store starts again where nothing can be vouched for.
        const QStringList resumed = server.isSftp()
                                        ? w.shown.filter(QStringLiteral("Continuing from "))
                                        : server.log().filter(QStringLiteral("APPE "));
        if (appended >= 0)
            QCOMPARE(resumed.isEmpty(), appended == 0);
        if (error.isEmpty()) {
            QVERIFY2(w.uploadError.isEmpty(), qPrintable(w.uploadError));
            QCOMPARE(readAll(arrived), bytes);
            QVERIFY(!QFile::exists(part));
            if (verification.endsWith(u'*')) {
                QVERIFY2(shownVerification.startsWith(verification.chopped(1)),
                         qPrintable(shownVerification));
            } else {
                QCOMPARE(shownVerification, verification);
            }
            QVERIFY2(w.shown.contains(shownVerification), qPrintable(w.shown.join(u'|')));
            return;
        }
        QVERIFY2(!w.uploadError.isEmpty(), qPrintable(w.panel->text()));
        if (error != u"*")
            QVERIFY2(w.uploadError.contains(error), qPrintable(w.uploadError));
        QVERIFY(!w.panel->text().startsWith(QStringLiteral("Upload OK")));
        QCOMPARE(shownVerification, QString());
        // Nothing under the archive's name, and a temporary file known bad is removed.
        QVERIFY(!QFile::exists(arrived));
        if (error == u"does not match the archive" || error == u"differs from the archive")
            QVERIFY(!QFile::exists(part));
    }

    void finalNameTaken_data()
    {
        QTest::addColumn<FtpProtocol>("protocol");
        QTest::addColumn<QString>("faults");
        // What lies under the archive's name (and "(2)"): "same" this archive, "other" other
        // bytes of its size, "shorter" fewer bytes, "both" other bytes under both names.
        QTest::addColumn<QString>("there");
        QTest::addColumn<QString>("delivered"); // the name the archive ends up under
        for (const FtpProtocol p : {FtpProtocol::Ftp, FtpProtocol::Sftp}) {
            for (const char* checks : {"", "checksums:none"}) {
                if (p == FtpProtocol::Sftp && *checks != 0)
                    continue;
                const QString name = TestSupport::ProtocolName(p) +
                                     (*checks != 0 ? QStringLiteral(", no checksum") : QString());
                auto row = [&](const char* text) -> QTestData& {
                    return QTest::newRow(qPrintable(name + QStringLiteral(", ") + text))
                           << p << QString::fromLatin1(checks);
                };
                row("this archive there") << "same" << ArchiveName;
                row("another of its size there") << "other" << TDMFtp::NumberedName(ArchiveName, 2);
                row("a shorter one there") << "shorter" << TDMFtp::NumberedName(ArchiveName, 2);
                row("two others there") << "both" << TDMFtp::NumberedName(ArchiveName, 3);
            }
        }
    }

    // A file under the archive's name is never replaced: this archive already there is
    // not stored twice, another goes under the next free name, and the status says so.
    void finalNameTaken()
    {
        QFETCH(FtpProtocol, protocol);
        QFETCH(QString, faults);
        QFETCH(QString, there);
        QFETCH(QString, delivered);
        LoopbackServer server(int(protocol), faults);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const QString folder = server.root() + QStringLiteral("/incoming");
        QDir(server.root()).mkpath(QStringLiteral("incoming"));
        const qint64 size = 300000;
        const QString local = RandomFile(m_files.filePath(ArchiveName), size);
        const QByteArray bytes = readAll(local);
        QByteArray other = bytes;
        other[size / 2] = char(other.at(size / 2) ^ 0x55); // only inside: ends alike
        const QByteArray before = there == u"same"      ? bytes
                                  : there == u"shorter" ? bytes.left(size - 1)
                                                        : other;
        writeFile(folder + u'/' + ArchiveName, before);
        if (there == u"both")
            writeFile(folder + u'/' + TDMFtp::NumberedName(ArchiveName, 2), other + "x");

        TestSupport::UploadWindow w;
        QString deliveredName;
        {
            TDMFtp dm(&w.form, w.uploadError, w.bar, w.panel, &w.form);
            w.prepare(dm, 0);
            pointAt(dm, protocol, server);
            dm.Upload(local, QStringLiteral("incoming"));
            deliveredName = dm.DeliveredName;
        }
        QVERIFY2(w.uploadError.isEmpty(), qPrintable(w.uploadError));
        QCOMPARE(deliveredName, delivered);
        // What was there stays as it was; the archive is whole under the name it got.
        QCOMPARE(readAll(folder + u'/' + ArchiveName), before);
        QCOMPARE(readAll(folder + u'/' + delivered), bytes);
        QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(names.filter(QStringLiteral(".part")), QStringList());
        QCOMPARE(names.size(), there == u"same" ? 1 : there == u"both" ? 3 : 2);
        if (delivered == ArchiveName) {
            QVERIFY2(w.shown.filter(QStringLiteral("is this archive already")).size() == 1,
                     qPrintable(w.shown.join(u'|')));
        } else {
            QVERIFY2(w.panel->text().endsWith(QStringLiteral(" as \"%1\"").arg(delivered)),
                     qPrintable(w.panel->text()));
            QVERIFY2(w.shown.contains(QStringLiteral("\"%1\" exists on the server and is "
                                                     "another archive: this one was stored as "
                                                     "\"%2\".")
                                          .arg(ArchiveName, delivered)),
                     qPrintable(w.shown.join(u'|')));
        }
    }

private:
    QTemporaryDir m_files;
};

NEBULIFT_TEST_MAIN(TestDMFtpVerify)
#include "tst_dmftp_verify.moc"
