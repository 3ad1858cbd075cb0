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

        const QString sha256 = QStringLiteral("verified: SHA-256 matches");
        const QString sizeOnly =
            QStringLiteral("verified by size only: the server offers no checksum");
        const QString damaged = QStringLiteral("does not match the archive");
        for (const FtpProtocol p : {FtpProtocol::Ftp, FtpProtocol::FtpExplicitTls,
                                    FtpProtocol::FtpImplicitTls, FtpProtocol::Sftp}) {
            const bool sftp = p == FtpProtocol::Sftp;
            const QString name = TestSupport::ProtocolName(p);
            auto row = [&name](const char* text) -> QTestData& {
                return QTest::newRow(qPrintable(name + QStringLiteral(", ") + QLatin1String(text)));
            };
            row("best check") << p << ""
                              << ""
                              << "sha"
                              << "" << (sftp ? sizeOnly : sha256) << false;
            // Continued only where the server's own checksum vouches for the beginning;
            // SFTP offers none, so it starts from zero there.
            row("earlier part, its prefix matches") << p << ""
                                                    << "prefix"
                                                    << "sha"
                                                    << "" << (sftp ? sizeOnly : sha256) << !sftp;
            row("earlier part of other bytes") << p << ""
                                               << "other"
                                               << "sha"
                                               << "" << (sftp ? sizeOnly : sha256) << false;
            row("earlier part larger than the archive")
                << p << ""
                << "larger"
                << ""
                << "" << (sftp ? sizeOnly : sha256) << false;
            if (sftp)
                continue;
            row("server's checksum lies") << p << "lie-hash"
                                          << ""
                                          << "sha" << damaged << "" << false;
            // Content right by the checksum, but the size misreported: never a success.
            row("size misreported, no cut") << p << "wrong-size:1"
                                            << ""
                                            << "sha"
                                            << "misreports sizes"
                                            << "" << false;
            // A size one byte off plus a cut: the store must not go on at the false offset
            // and the check must not ask the liar. Never reported as done.
            row("size one byte long, cut") << p << "wrong-size:1 drop-after:300000"
                                           << ""
                                           << "sha"
                                           << "*"
                                           << "" << false;
            row("size one byte short, cut") << p << "wrong-size:-1 drop-after:300000"
                                            << ""
                                            << "sha"
                                            << "*"
                                            << "" << false;
        }
        const auto ftp = FtpProtocol::Ftp;
        QTest::newRow("plain FTP, only XCRC, CRC from packing")
            << ftp << "checksums:XCRC"
            << ""
            << "crc"
            << ""
            << "verified: CRC-32 matches" << false;
        QTest::newRow("plain FTP, only XCRC, CRC read from the archive")
            << ftp << "checksums:XCRC"
            << ""
            << ""
            << ""
            << "verified: CRC-32 matches" << false;
        QTest::newRow("plain FTP, only XMD5 and XSHA1") << ftp << "checksums:XMD5,XSHA1"
                                                        << ""
                                                        << "sha"
                                                        << ""
                                                        << "verified: SHA-1 matches" << false;
        QTest::newRow("plain FTP, no checksum") << ftp << "checksums:none"
                                                << ""
                                                << "sha"
                                                << "" << sizeOnly << false;
        // The digest packing gave is the one compared: a wrong one fails the upload.
        QTest::newRow("plain FTP, packing's digest differs")
            << ftp << ""
            << ""
            << "wrong sha" << damaged << "" << false;
        // XCRC cannot check part of a file: an earlier part cannot be vouched for.
        QTest::newRow("plain FTP, only XCRC, earlier part") << ftp << "checksums:XCRC"
                                                            << "prefix"
                                                            << "crc"
                                                            << ""
                                                            << "verified: CRC-32 matches" << false;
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

        LoopbackServer server(int(protocol), faults);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const QString folder = server.root() + QStringLiteral("/incoming");
        QDir(server.root()).mkpath(QStringLiteral("incoming"));
        const qint64 size = 1024 * 1024 + 7;
        const QString local = RandomFile(m_files.filePath(ArchiveName), size);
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
                dm.ArchiveCrc32 = quint32(crc32_z(
                    0, reinterpret_cast<const Bytef*>(bytes.constData()), size_t(bytes.size())));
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
        if (!server.isSftp() && !faults.contains(u"drop-after"))
            QCOMPARE(server.log().filter(QStringLiteral("APPE ")).isEmpty(), !continued);
        if (error.isEmpty()) {
            QVERIFY2(w.uploadError.isEmpty(), qPrintable(w.uploadError));
            QCOMPARE(readAll(arrived), bytes);
            QVERIFY(!QFile::exists(part));
            QCOMPARE(shownVerification, verification);
            QVERIFY2(w.shown.contains(verification), qPrintable(w.shown.join(u'|')));
            return;
        }
        QVERIFY2(!w.uploadError.isEmpty(), qPrintable(w.panel->text()));
        if (error != u"*")
            QVERIFY2(w.uploadError.contains(error), qPrintable(w.uploadError));
        QVERIFY(!w.panel->text().startsWith(QStringLiteral("Upload OK")));
        QCOMPARE(shownVerification, QString());
        // Nothing under the archive's name, and a temporary file known bad is removed.
        QVERIFY(!QFile::exists(arrived));
        if (error == u"does not match the archive")
            QVERIFY(!QFile::exists(part));
    }

private:
    QTemporaryDir m_files;
};

NEBULIFT_TEST_MAIN(TestDMFtpVerify)
#include "tst_dmftp_verify.moc"
