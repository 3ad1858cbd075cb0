// The FTP client layer against a real pyftpdlib server on loopback, over plain FTP: the
// shared cases (FtpClientCases), and what only plain FTP shows: control characters and host
// fields refused before anything is sent, and the checksum commands. The limits have a
// program of their own (tst_ftplimits).

#include "platform/error/UserError.h"
#include "platform/ftp/FtpClient.h"
#include "tests/platform/ftp/FtpClientCases.h"
#include "tests/support/Checks.h"
#include "tests/support/FtpServer.h"
#include "tests/support/FtpTestHelpers.h"
#include "tests/support/TestMain.h"

#include <QCryptographicHash>
#include <QFile>

#include <zlib.h>

using TestSupport::FtpServer;
using TestSupport::RandomFile;
using TestSupport::ShortLimits;

namespace {

// CRC-32 (zlib's), most significant byte first as the client returns it.
QByteArray crc32Of(const QByteArray& bytes)
{
    // The CRC starts from 0, zlib's initial value for a fresh CRC-32.
    const quint32 crc = quint32(
        crc32_z(0, reinterpret_cast<const Bytef*>(bytes.constData()), size_t(bytes.size())));
    // number(crc, 16) drops leading zeros, so the digits are padded back to eight: 0x0a1b2c3d
    // gives "a1b2c3d", then "0a1b2c3d", then the bytes 0a 1b 2c 3d.
    return QByteArray::fromHex(QByteArray::number(crc, 16).rightJustified(8, '0'));
}

// None gives an empty digest; checksumFamilies compares digests only when the best family is not
// None.
QByteArray digestOf(FtpChecksum kind, const QByteArray& bytes)
{
    switch (kind) {
    case FtpChecksum::Sha256:
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    case FtpChecksum::Sha1:
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
    case FtpChecksum::Md5:
        return QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
    case FtpChecksum::Crc32:
        return crc32Of(bytes);
    case FtpChecksum::None:
        break;
    }
    return {};
}
} // namespace

Q_DECLARE_METATYPE(FtpChecksum)

class TestFtpClient : public FtpClientCases
{
    Q_OBJECT

protected:
    // Only plain FTP, so FtpClientCases adds only its plain FTP rows here.
    QList<FtpProtocol> protocols() const override { return {FtpProtocol::Ftp}; }

private Q_SLOTS:
    // Each row puts a control character into one field, mostly a line break followed by a second
    // command, so a leak would show as an extra command in the server's log.
    void controlCharactersAreRefusedBeforeAnythingIsSent_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("words");
        QTest::newRow("server") << "server"
                                << "127.0.0.1\r\nSITE x"
                                << "FTP server name";
        QTest::newRow("user") << "user"
                              << "nebulift\r\nDELE x"
                              << "FTP user name";
        QTest::newRow("password LF") << "password"
                                     << "secret\nDELE x"
                                     << "FTP password";
        // The explicit length 7 keeps the NUL and the characters after it; without a length, the
        // string would stop at the NUL.
        QTest::newRow("password NUL")
            << "password" << QString::fromUtf16(u"se\u0000cret", 7) << "FTP password";
        QTest::newRow("folder") << "dir"
                                << "incoming\r\nRMD incoming"
                                << "remote folder";
        QTest::newRow("file name") << "name"
                                   << "A.zip\rDELE B.zip"
                                   << "remote file name";
        QTest::newRow("file name, tab") << "name"
                                        << "A\t.zip"
                                        << "remote file name";
    }

    void controlCharactersAreRefusedBeforeAnythingIsSent()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, words);

        FtpServer& server = *sharedServer(FtpProtocol::Ftp).ftp();
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        const QString local = RandomFile(m_files.filePath(QStringLiteral("A.zip")), 10);
        FtpClient client;
        // Only the field under test takes the row's value; the others keep the shared server's
        // working values.
        client.setHost(field == u"server" ? value : server.hostPort());
        client.setUsername(field == u"user" ? value : server.user());
        client.setPassword(field == u"password" ? value : server.password());

        // Each operation refuses its own field, with its own message, before the command
        // goes out: the folder and the name once logged in, the rest before connecting.
        const bool afterLogin = field == u"dir" || field == u"name";
        QString message;
        try {
            client.connectAndLogin();
            if (afterLogin) {
                // The log is cleared after the login, so the empty-log check covers only the
                // refused command; for fields checked before connecting, even the connection must
                // be missing from the log.
                server.clearLog();
                if (field == u"dir")
                    client.changeDir(value);
                else
                    client.put(local, value);
            }
        } catch (const UserError& e) {
            // If nothing is thrown, message stays empty and the comparison below fails.
            message = e.text();
        }
        QCOMPARE(message, QStringLiteral("The %1 contains a control character (line break or "
                                         "similar); nothing was sent to the FTP server.")
                              .arg(words));
        QCOMPARE(server.log(), QStringList());
        client.disconnect();
    }

    void hostField_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("words");
        QTest::newRow("empty") << "   "
                               << "No FTP server";
        QTest::newRow("url syntax") << "user@evil.example/x"
                                    << "not valid";
        // 99999 lies above the largest TCP port, 65535.
        QTest::newRow("bad port") << "127.0.0.1:99999"
                                  << "port";
        QTest::newRow("port not a number") << "127.0.0.1:ftp"
                                           << "port";
        // Names under .invalid never resolve, so the lookup failure must name the host.
        QTest::newRow("unknown name") << "no-such-host.invalid"
                                      << "no-such-host.invalid";
    }

    void hostField()
    {
        QFETCH(QString, host);
        QFETCH(QString, words);
        FtpClient client;
        ShortLimits(client);
        client.setHost(host);
        client.setUsername(QStringLiteral("u"));
        client.setPassword(QStringLiteral("p"));
        QString message;
        try {
            client.connectAndLogin();
        } catch (const UserError& e) {
            message = e.text();
        }
        QVERIFY2(message.contains(words), qPrintable(message));
        client.disconnect();
    }

    // The strongest check a server announces is chosen and its digest read back; ranges only
    // where HASH and RANG are offered; a server with none says so; a lying server's digest
    // is passed on as it is, for the caller to find it wrong.
    void checksumFamilies_data()
    {
        QTest::addColumn<QString>("faults");
        QTest::addColumn<FtpChecksum>("best");
        QTest::addColumn<bool>("ranges");
        QTest::addColumn<bool>("lies");
        QTest::newRow("HASH and X-commands") << "" << FtpChecksum::Sha256 << true << false;
        QTest::newRow("only XCRC") << "checksums:XCRC" << FtpChecksum::Crc32 << false << false;
        QTest::newRow("XMD5 and XSHA1")
            << "checksums:XMD5,XSHA1" << FtpChecksum::Sha1 << false << false;
        QTest::newRow("only XSHA256")
            << "checksums:XSHA256" << FtpChecksum::Sha256 << false << false;
        QTest::newRow("none") << "checksums:none" << FtpChecksum::None << false << false;
        QTest::newRow("HASH lies")
            << "checksums:HASH lie-hash" << FtpChecksum::Sha256 << true << true;
        QTest::newRow("XCRC lies")
            << "checksums:XCRC lie-hash" << FtpChecksum::Crc32 << false << true;
    }

    void checksumFamilies()
    {
        QFETCH(QString, faults);
        QFETCH(FtpChecksum, best);
        QFETCH(bool, ranges);
        QFETCH(bool, lies);
        FtpServer::Options options;
        options.fault = faults;
        FtpServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        // A CRC with a leading zero digit would show a server that drops it.
        const QString name = QStringLiteral("C 1.zip");
        const QString local = RandomFile(m_files.filePath(name), 40000);
        QFile file(local);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        FtpClient client;
        ShortLimits(client);
        connectTo(client, server, FtpProtocol::Ftp);
        QByteArray digest;
        QString refused;
        // A failing QCOMPARE inside the lambda returns only from the lambda; the test is still
        // marked failed.
        const QString message = TestSupport::ErrorOf([&] {
            client.connectAndLogin();
            client.changeDir(QString());
            client.put(local, name);
            QCOMPARE(client.bestChecksum(), best);
            QCOMPARE(client.checksumTakesRanges(), ranges);
            if (best != FtpChecksum::None)
                digest = client.checksum(name, best);
            // A range of bytes 0 to 100 is always asked for; it must go through exactly when the
            // server offers ranges, and it is refused when the server offers no checksum at all.
            refused = TestSupport::ErrorOf([&] { client.checksum(name, best, 0, 100); });
        });
        client.disconnect();
        QVERIFY2(message.isEmpty(), qPrintable(message));
        if (best == FtpChecksum::None) {
            QVERIFY2(refused.contains(QStringLiteral("offers no checksum")), qPrintable(refused));
            return;
        }
        // A lying server's digest differs from the local one but keeps its length, which shows the
        // client passes it on as read.
        QCOMPARE(digest == digestOf(best, bytes), !lies);
        QCOMPARE(digest.size(), digestOf(best, bytes).size());
        QCOMPARE(refused.isEmpty(), ranges);
        if (!ranges)
            QVERIFY2(refused.contains(QStringLiteral("part of a file")), qPrintable(refused));
    }

    // A checksum asked for a file the server does not have fails with the server's reply.
    void checksumOfMissingFile()
    {
        const FtpServer& server = *sharedServer(FtpProtocol::Ftp).ftp();
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        FtpClient client;
        ShortLimits(client);
        connectTo(client, server, FtpProtocol::Ftp);
        const QString message = TestSupport::ErrorOf([&] {
            client.connectAndLogin();
            // The shared server comes back empty, so none.zip is not there and the server refuses
            // with 550.
            client.checksum(QStringLiteral("none.zip"), FtpChecksum::Sha256);
        });
        client.disconnect();
        QVERIFY2(message.contains(QStringLiteral("refused the checksum of \"none.zip\"")) &&
                     message.contains(QStringLiteral("550")),
                 qPrintable(message));
    }
};

NEBULIFT_TEST_CORE_MAIN(TestFtpClient)
#include "tst_ftpclient.moc"
