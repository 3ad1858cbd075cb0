// Uploads one file with the FTP client layer over a chosen protocol, as the upload module
// does (the caller's event loop kept running between slices), while a 10 ms timer ticks on
// the same loop; prints "seconds <s> gap_ms <longest time between two ticks>".
//
//   securebench <protocol> <host:port> <user> <password> <local file> <remote name>
//               [trusted fingerprint]
//
// <protocol> is the stored number: 0 FTP, 1 FTP with explicit TLS, 2 FTP with implicit TLS,
// 3 SFTP. A TLS server's certificate is verified as always (system CA store, which
// SSL_CERT_FILE may point at the bench's authority), else against the fingerprint given.
// NEBULIFT_STREAMS=<n> sets the SFTP channels per store (the setting Streams: 0 automatic);
// NEBULIFT_KEY_FILE=<private key> logs in to an SFTP server with that key.

#include "bench/GapMeter.h"
#include "platform/error/UserError.h"
#include "platform/ftp/FtpClient.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 7 && args.size() != 8) {
        std::fprintf(stderr, "usage: securebench <protocol 0-3> <host:port> <user> <password> "
                             "<local file> <remote name> [trusted fingerprint]\n");
        return 2;
    }

    return RunMeasured(app, [&args] {
        try {
            FtpClient client;
            client.setProtocol(FtpProtocol(args[1].toInt()));
            client.setHost(args[2]);
            client.setUsername(args[3]);
            client.setPassword(args[4]);
            client.setActiveMode(false);
            // SFTP channels per store as the setting Streams gives them; automatic when unset.
            if (const QByteArray streams = qgetenv("NEBULIFT_STREAMS"); !streams.isEmpty())
                client.setStreams(streams.toInt());
            // SFTP key login (OpenSSH's sshd with key login only), before the password.
            client.setPrivateKeyFile(QString::fromLocal8Bit(qgetenv("NEBULIFT_KEY_FILE")));
            if (args.size() == 8)
                client.setTrustedFingerprints({args[7]});
            // What the program does between slices: let the window's events run.
            client.setIdleHandler([] {
                for (int i = 0; i < 3; ++i)
                    QCoreApplication::processEvents();
            });
            client.connectAndLogin();
            client.put(args[5], args[6]);
            client.disconnect();
        } catch (const UserError& e) {
            return e.text();
        }
        return QString();
    });
}
