/*
 * Runs the FTP connection test on the stored settings and prints each line of the outcome. With
 * trust it answers the trust questions itself: an unvouched peer is trusted for good and a changed
 * one is refused. Either caught exception type becomes a printed failure and status 1.
 */
#include "app/ConnectionTest.h"

#include "platform/error/UserError.h"
#include "platform/ftp/FtpClient.h"
#include "settings/Config.h"
#include "upload/PeerTrust.h"

int RunConnectionTest(bool trust, const std::function<void(const QString&)>& print)
{
    try {
        TConfig config;
        config.DiscardChanges();
        if (!config.PasswordProblem().isEmpty())
            print(config.PasswordProblem());
        TrustQuestion ask;
        if (trust) {
            ask = [&print](const FtpPeerIdentity& identity) {
                print(PeerTrust::Describe(identity));
                // A changed identity is refused with Cancel before anything about trusting it is
                // printed.
                if (identity.problem == FtpPeerIdentity::Problem::Changed)
                    return TrustAnswer::Cancel;
                print(QStringLiteral("Trusting this %1 from now on.")
                          .arg(PeerTrust::KindName(identity)));
                return TrustAnswer::Always;
            };
        }
        FtpClient ftp;
        print(PeerTrust::TestConnection(ftp, config, ask));
        return 0;
    } catch (const UserError& error) {
        print(QStringLiteral("Connection test failed: ") + error.text());
    } catch (const std::exception& error) {
        print(QStringLiteral("Connection test failed: ") + QString::fromLocal8Bit(error.what()));
    }
    return 1;
}
