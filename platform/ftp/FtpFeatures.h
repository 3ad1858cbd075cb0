#pragma once

#include "platform/ftp/FtpTypes.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

// What an FTP server announced in its FEAT reply about checking a stored file, and how to
// ask for a check and read the answer. Two families exist: HASH (an IETF draft: the
// algorithm chosen with "OPTS HASH <alg>", a byte range with "RANG <first> <last>", the
// reply "213 <alg> <start>-<end> <hex> <name>"), and the older one-command-per-algorithm
// XSHA256, XSHA1, XMD5 and XCRC (reply "2xx <hex>").
class FtpFeatures
{
public:
    // From the lines of a FEAT reply, "211-..." to "211 ..."; other lines around it are
    // skipped. No FEAT reply at all means no features.
    static FtpFeatures parse(const QStringList& lines);

    bool offers(FtpChecksum kind) const;
    // The strongest check offered: SHA-256, SHA-1, MD5, CRC-32; None when there is none.
    // For one algorithm HASH goes before its X-command.
    FtpChecksum best() const;
    // Whether a check of `kind` can cover part of a file (HASH with RANG).
    bool takesRanges(FtpChecksum kind) const;
    // The command lines that ask for `kind` of `name` over [from, to) (to < 0: to the end);
    // empty when `kind` is not offered or a range is asked that it cannot do. HASH's
    // algorithm is chosen (OPTS HASH) only when it is not the one chosen already.
    QStringList commands(FtpChecksum kind, const QString& name, qint64 from, qint64 to) const;
    // The server accepted those commands: its HASH algorithm is `kind`'s from now on.
    void chose(FtpChecksum kind);
    // The digest of `kind` in the reply lines of those commands, as raw bytes; empty when
    // none of them carries one.
    QByteArray digestIn(const QStringList& lines, FtpChecksum kind) const;

private:
    bool viaHash(FtpChecksum kind) const;

    QSet<QString> m_hashAlgorithms; // as HASH names them, upper case: "SHA-256"
    QSet<QString> m_commands;       // every feature's first word, upper case: "XCRC", "RANG"
    QString m_chosenHash;           // HASH's algorithm in force for this session, if known
};
