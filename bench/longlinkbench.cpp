// Uploads one archive with the program's upload module over a chosen protocol, as the job
// does (store under a temporary name, the server's check, the rename, the size under the
// final name), while a 10 ms timer ticks on the same event loop; prints
// "seconds <s> gap_ms <longest time between two ticks>".
//
//   longlinkbench <protocol> <host:port> <user> <password> <archive> <remote folder>
//                 [key file] [trusted fingerprint]
//
// <protocol> is the stored number: 0 FTP (passive), 1 FTP with explicit TLS, 2 FTP with
// implicit TLS, 3 SFTP. A TLS server's certificate is verified against the system CA store
// (SSL_CERT_FILE may point at the bench's authority), an SSH server's key against the
// fingerprint given. An empty password with a key file logs in with the key.

#include "bench/GapMeter.h"
#include "bench/UploadWindow.h"
#include "upload/DMFtpData.h"

#include <QApplication>

#include <cstdio>

namespace {

void configure(FtpClient& client, const QStringList& args)
{
    client.setProtocol(FtpProtocol(args[1].toInt()));
    client.setHost(args[2]);
    client.setUsername(args[3]);
    client.setPassword(args[4]);
    // A relay forwards connections to the server, never from it: passive mode.
    client.setActiveMode(false);
    if (args.size() > 7 && !args[7].isEmpty())
        client.setPrivateKeyFile(args[7]);
    if (args.size() > 8)
        client.setTrustedFingerprints({args[8]});
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 7 || args.size() > 9) {
        std::fprintf(stderr, "usage: longlinkbench <protocol 0-3> <host:port> <user> <password> "
                             "<archive> <remote folder> [key file] [trusted fingerprint]\n");
        return 2;
    }

    UploadWindow w;
    const auto sums = ArchiveSums(args[5]);
    if (!sums)
        return 1;

    QString verification;
    const int status = RunMeasured(app, [&] {
        QString error;
        {
            TDMFtp ftp(&w.window, error, &w.bar, &w.status, &w.window);
            configure(ftp.Ftp, args);
            ftp.ArchiveSha256 = sums->sha256;
            ftp.ArchiveCrc32 = sums->crc32;
            ftp.Upload(args[5], args[6]);
            if (error.isEmpty() && !w.status.text().startsWith(QStringLiteral("Upload OK")))
                error =
                    QStringLiteral("the upload ended without \"Upload OK\": ") + w.status.text();
            verification = ftp.Verification;
        }
        return error;
    });
    if (status == 0)
        std::printf("verification %s\n", qPrintable(verification));
    return status;
}
