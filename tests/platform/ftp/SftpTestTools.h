#pragma once

// What the SFTP test programs share: OpenSSH's own tools for keys and known_hosts files, and
// small file helpers.

#include "platform/ftp/FtpClient.h"
#include "tests/support/SftpServer.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

namespace SftpTestTools {

// Runs a tool to its end; its output, or why it failed, naming the package it comes from.
QString tool(const QString& program, const QStringList& args, bool* ok,
             const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
// Empty when the SFTP test server can run and ssh-keygen is there, else what is missing and
// which package brings it.
QString missingTools();
// An OpenSSH key pair made by ssh-keygen: `type` "ed25519", "rsa", "ecdsa".
QString makeKey(const QString& dir, const QString& name, const QString& type,
                const QString& passphrase, QString* error);
// The keys of the login tests, made in `dir`: id_ed25519 with the passphrase "pass phrase",
// id_rsa and id_ecdsa without one, those three in the file authorized_keys; and id_stranger,
// an ed25519 key that no server takes. `error` says why when a key could not be made.
struct LoginKeys
{
    QString ed25519;
    QString rsa;
    QString ecdsa;
    QString stranger;
    QString authorized;
};
LoginKeys makeLoginKeys(const QString& dir, QString* error);
// A server without faults that takes the keys listed in `authorizedKeys` besides passwords.
std::unique_ptr<TestSupport::SftpServer> serverTaking(const QString& authorizedKeys);
QString readAll(const QString& path);
void writeText(const QString& path, const QString& text);
// Points the client at the server over SFTP with the full account and its known_hosts file.
void point(FtpClient& client, const TestSupport::SftpServer& server);

} // namespace SftpTestTools
