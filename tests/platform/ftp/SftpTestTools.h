#pragma once

// What the SFTP test programs share: OpenSSH's own tools for keys and known_hosts files, and
// small file helpers.

#include "platform/ftp/FtpClient.h"
#include "tests/support/SftpServer.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace SftpTestTools {

// Runs a tool to its end; its output, or why it failed, naming the package it comes from.
QString tool(const QString& program, const QStringList& args, bool* ok,
             const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
// Empty when ssh-keygen is there, else what is missing and which package brings it.
QString missingKeygen();
// An OpenSSH key pair made by ssh-keygen: `type` "ed25519", "rsa", "ecdsa".
QString makeKey(const QString& dir, const QString& name, const QString& type,
                const QString& passphrase, QString* error);
QString readAll(const QString& path);
void writeText(const QString& path, const QString& text);
// Points the client at the server over SFTP with the full account and its known_hosts file.
void point(FtpClient& client, const TestSupport::SftpServer& server);

} // namespace SftpTestTools
