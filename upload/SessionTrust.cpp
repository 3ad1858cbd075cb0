#include "upload/SessionTrust.h"

#include "settings/Config.h"

#include <QHash>

namespace {

// The key of a server in one family: "tls " or "ssh " and its "host:port" in the form the
// pinned certificates use, so that "Host:21" and "host" over FTPS name the same server.
QString KeyOf(FtpPeerIdentity::Kind kind, const QString& server, int defaultPort)
{
    const QString family = kind == FtpPeerIdentity::Kind::Certificate ? QStringLiteral("tls ")
                                                                      : QStringLiteral("ssh ");
    return family + TConfig::ServerKey(server, defaultPort);
}

// Lives as long as the program and no longer: the whole point of "once".
QHash<QString, QStringList>& Store()
{
    static QHash<QString, QStringList> trusted;
    return trusted;
}

} // namespace

namespace SessionTrust {

void Add(const FtpPeerIdentity& identity)
{
    if (identity.problem == FtpPeerIdentity::Problem::Changed || identity.fingerprint.isEmpty())
        return;
    QStringList& list = Store()[KeyOf(identity.kind, identity.server, 0)];
    if (!list.contains(identity.fingerprint))
        list << identity.fingerprint;
}

QStringList For(FtpProtocol protocol, const QString& server)
{
    if (protocol == FtpProtocol::Ftp)
        return {};
    const auto kind = protocol == FtpProtocol::Sftp ? FtpPeerIdentity::Kind::HostKey
                                                    : FtpPeerIdentity::Kind::Certificate;
    return Store().value(KeyOf(kind, server, FtpDefaultPort(protocol)));
}

bool Holds(const FtpPeerIdentity& identity, const QString& fingerprint)
{
    return Store().value(KeyOf(identity.kind, identity.server, 0)).contains(fingerprint);
}

void Forget()
{
    Store().clear();
}

} // namespace SessionTrust
