#pragma once

#include "platform/ftp/FtpTypes.h"

#include <QString>
#include <QStringList>

// What the user trusted once during this run of the program: a certificate or host key
// answered with "Trust once", in the settings dialog's connection test or in an upload. The
// uploads of the same run connect to that server without asking again; nothing of it is
// ever written, so the next run asks anew.
//
// A server is its host and port in one protocol family: a certificate trusted for FTP over
// TLS says nothing about the SSH host key on another port, and the other way round.
namespace SessionTrust {

// Trusts the fingerprint of `identity` for its server until the program ends. A Changed
// identity is never trusted: nothing happens.
void Add(const FtpPeerIdentity& identity);

// The fingerprints trusted once for `server` (as the settings give it) over `protocol`, in
// the order they were trusted; none for plain FTP.
QStringList For(FtpProtocol protocol, const QString& server);

// Whether `fingerprint` was trusted once for the server of `identity` (of its kind).
bool Holds(const FtpPeerIdentity& identity, const QString& fingerprint);

// Forgets all of it, as the end of the program does; tests that play a later run of the
// program in the same process start that run with it.
void Forget();

} // namespace SessionTrust
