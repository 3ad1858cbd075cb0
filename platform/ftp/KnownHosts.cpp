/*
 * Reads and appends OpenSSH known_hosts lines, keeping no state between calls. Each lookup turns
 * host and port into the file's name form with hostName, then reopens every file and scans it line
 * by line. The first field of a line is matched by hostsMatch: plain, wildcard and negated
 * patterns go through globMatch, hashed entries through hashedMatch. check compares the key blob
 * of each matching line with the presented one, listedTypes only gathers the key types, and add
 * appends one plain line using POSIX calls.
 */
#include "platform/ftp/KnownHosts.h"

#include "platform/error/UserError.h"
#include "platform/userdirs/UserDirs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QSaveFile>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KnownHosts {

namespace {

// OpenSSH's host patterns: '*' any run of characters, '?' exactly one; case-insensitive
// because host names are.
bool globMatch(QStringView pattern, QStringView text)
{
    // Two-index match with one backtrack point: starP is the last '*' seen and starT the text
    // position its run currently ends at. Example, pattern "a*c" against "abbc": the star is
    // recorded at text 1, 'c' fails against 'b' twice, each time the star takes one more
    // character, and at text 3 'c' matches, so both ends are reached.
    qsizetype p = 0;
    qsizetype t = 0;
    qsizetype starP = -1;
    qsizetype starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() &&
            (pattern[p] == u'?' || pattern[p].toLower() == text[t].toLower())) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            // The star first matches nothing; a later mismatch grows its run by one character.
            starP = p++;
            starT = t;
        } else if (starP >= 0) {
            // A mismatch after a star: retry just past the star, with the text one character
            // further on.
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    // The text is used up, so only trailing stars, which may match nothing, can remain: "ab*"
    // matches "ab" but "ab?" does not.
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

// "|1|<salt>|<hash>": HMAC-SHA1 of the name under the salt.
bool hashedMatch(const QString& entry, const QString& name)
{
    // Splitting "|1|salt|hash" on '|' gives an empty first part, the version, the salt and the
    // hash, so anything but exactly four parts with version 1 is no match.
    const QStringList parts = entry.split(u'|');
    if (parts.size() != 4 || parts.at(1) != u"1")
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts.at(2).toLatin1());
    const QByteArray hash = QByteArray::fromBase64(parts.at(3).toLatin1());
    // Base64 that decodes to nothing counts as no match, so an entry is never compared against an
    // empty hash.
    if (salt.isEmpty() || hash.isEmpty())
        return false;
    // The name is hashed exactly as hostName writes it, so a hashed "[host]:port" entry only
    // matches that exact text.
    return QMessageAuthenticationCode::hash(name.toUtf8(), salt, QCryptographicHash::Sha1) == hash;
}

// Whether the hosts field of a line ("a,b,!c", or one hashed entry) names `name`.
bool hostsMatch(const QString& field, const QString& name)
{
    if (field.startsWith(u'|'))
        return hashedMatch(field, name);
    // A line matches only through a positive pattern: "!a" alone names nothing, even for hosts
    // other than a.
    bool matched = false;
    for (const QString& pattern : field.split(u',', Qt::SkipEmptyParts)) {
        if (pattern.startsWith(u'!')) {
            if (globMatch(QStringView(pattern).mid(1), name))
                return false; // a negated match overrides every other
        } else if (globMatch(pattern, name)) {
            matched = true;
        }
    }
    return matched;
}

} // namespace

QString hostName(const QString& host, int port)
{
    // Blanks and case are dropped so that added lines and lookups agree; for example " Host " on
    // port 2222 becomes "[host]:2222".
    const QString lower = host.trimmed().toLower();
    if (port == 22)
        return lower;
    return QStringLiteral("[%1]:%2").arg(lower).arg(port);
}

QString fingerprint(const QByteArray& keyBlob)
{
    // A 32-byte SHA-256 is 44 base64 characters ending in one '='; dropping the padding leaves the
    // 43 that ssh-keygen prints.
    QByteArray b64 = QCryptographicHash::hash(keyBlob, QCryptographicHash::Sha256).toBase64();
    while (b64.endsWith('='))
        b64.chop(1);
    return QStringLiteral("SHA256:") + QString::fromLatin1(b64);
}

QString keyTypeOf(const QByteArray& keyBlob)
{
    if (keyBlob.size() < 4)
        return {};
    // The blob opens with an SSH wire string: a 4-byte big-endian length, then that many bytes of
    // type name. A length of zero, one running past the blob's end or one above 64 gives an empty
    // type.
    const quint32 length = qFromBigEndian<quint32>(keyBlob.constData());
    if (length == 0 || length > quint32(keyBlob.size() - 4) || length > 64)
        return {};
    return QString::fromLatin1(keyBlob.mid(4, length));
}

QStringList listedTypes(const QStringList& files, const QString& host, int port)
{
    const QString name = hostName(host, port);
    QStringList types;
    for (const QString& path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            // Blank lines, comments and every marked line are skipped, so neither @revoked nor
            // @cert-authority lines add types.
            if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u'@'))
                continue;
            const QStringList fields =
                line.split(QRegularExpression(QStringLiteral("[ \t]+")), Qt::SkipEmptyParts);
            if (fields.size() < 3 || !hostsMatch(fields.at(0), name))
                continue;
            // Only the type named inside the key blob counts; a line whose blob names none adds
            // nothing.
            const QString type = keyTypeOf(QByteArray::fromBase64(fields.at(2).toLatin1()));
            // The first occurrence wins, so the order follows the files and their lines.
            if (!type.isEmpty() && !types.contains(type))
                types << type;
        }
    }
    return types;
}

// known collects every line that lists this very key, while changed collects every line with
// another key of the same type, keeping the first such fingerprint. Both grow across all files,
// and known only wins at the end, so a stale line in one file never hides a matching one in
// another.
Result check(const QStringList& files, const QString& host, int port, const QString& keyType,
             const QByteArray& keyBlob)
{
    const QString name = hostName(host, port);
    Result known;
    known.match = Match::Known;
    Result changed;
    changed.match = Match::Unknown;
    for (const QString& path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        int lineNo = 0;
        while (!file.atEnd()) {
            ++lineNo;
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (line.isEmpty() || line.startsWith(u'#'))
                continue;
            // Fields are an optional marker, the hosts, the type and the base64 key; anything
            // after them, such as a comment, is ignored.
            QStringList fields = line.split(QChar(u' '), Qt::SkipEmptyParts);
            // Tabs separate fields too.
            if (line.contains(u'\t'))
                fields =
                    line.split(QRegularExpression(QStringLiteral("[ \t]+")), Qt::SkipEmptyParts);
            QString marker;
            // A leading '@' word is a marker; once it is taken off, the hosts field is fields[0]
            // whether or not a marker was present.
            if (!fields.isEmpty() && fields.first().startsWith(u'@'))
                marker = fields.takeFirst();
            if (fields.size() < 3 || marker == u"@cert-authority")
                continue; // certificates are not used here
            if (!hostsMatch(fields.at(0), name))
                continue;
            const QByteArray blob = QByteArray::fromBase64(fields.at(2).toLatin1());
            // The type inside the blob wins over the written type field, which is only used when
            // the blob names none.
            const QString type = keyTypeOf(blob).isEmpty() ? fields.at(1) : keyTypeOf(blob);
            const QString at = QStringLiteral("%1:%2").arg(path).arg(lineNo);
            // A revoked line listing the presented key ends the search at once, before any later
            // Known line can be counted; revoked lines for other keys are ignored.
            if (marker == u"@revoked") {
                if (blob == keyBlob) {
                    // A revoked key is never accepted, whatever else lists it.
                    Result revoked;
                    revoked.match = Match::Changed;
                    revoked.revoked = true;
                    revoked.listedFingerprint = fingerprint(blob);
                    revoked.where << at;
                    return revoked;
                }
                continue;
            }
            // Keys of other types neither confirm nor contradict, since a server may hold several;
            // only a mismatch of the same type makes Changed.
            if (type != keyType)
                continue;
            if (blob == keyBlob) {
                known.where << at;
                known.listedFingerprint = fingerprint(blob);
            } else {
                changed.match = Match::Changed;
                if (changed.listedFingerprint.isEmpty())
                    changed.listedFingerprint = fingerprint(blob);
                changed.where << at;
            }
        }
    }
    // Example: file one lists the host with an old ed25519 key and file two with the presented
    // one; both lines are seen and Known is returned.
    if (!known.where.isEmpty())
        return known;
    return changed;
}

void add(const QString& path, const QString& host, int port, const FtpPeerIdentity& identity)
{
    if (identity.keyBlob.isEmpty() || identity.keyType.isEmpty())
        throw UserError(QStringLiteral("No host key to add to \"%1\".").arg(path));
    // The type goes into the line unquoted, so only ASCII letters, digits, '-', '.' and '@' pass;
    // a blank would shift the fields that ssh reads.
    for (const QChar c : identity.keyType) {
        if (!(c.isLetterOrNumber() || c == u'-' || c == u'.' || c == u'@') || c.unicode() > 0x7f)
            throw UserError(
                QStringLiteral("The host key type \"%1\" is not valid.").arg(identity.keyType));
    }
    const QString name = hostName(host, port);
    // Blanks, control and non-ASCII characters, ',' and '#' would change how the hosts field is
    // read, so such a name is refused rather than written.
    for (const QChar c : name) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f || c == u',' || c == u'#')
            throw UserError(
                QStringLiteral("The server name \"%1\" cannot go into \"%2\".").arg(host, path));
    }

    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    // Only a folder created here is set to 0700; an existing folder keeps its mode.
    if (!QDir(folder).exists()) {
        if (!QDir().mkpath(folder))
            throw UserError(QStringLiteral("Cannot create folder \"%1\".").arg(folder));
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    // Appended, not rewritten: ssh may be adding its own line at the same time, and the
    // lines already there stay exactly as they were.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw UserError(QStringLiteral("Cannot write known hosts file \"%1\": %2")
                            .arg(path, QString::fromLocal8Bit(strerror(errno))));
    QByteArray line;
    struct stat st
    {
    };
    // pread at the last offset leaves the append position untouched; an empty file needs no
    // leading break.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        // A last line without its line break would swallow ours.
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
            line += '\n';
    }
    // The line is the name, the type and the base64 blob separated by single blanks, e.g.
    // "[host]:2222 ssh-ed25519 <base64>", ending in a line break.
    line += name.toLatin1() + ' ' + identity.keyType.toLatin1() + ' ' +
            identity.keyBlob.toBase64() + '\n';
    const char* data = line.constData();
    qsizetype left = line.size();
    bool ok = true;
    // write may take less than asked, so the loop goes on from where it stopped and retries a call
    // interrupted by a signal.
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        data += n;
        left -= n;
    }
    const int savedErrno = errno;
    // Success is only reported once the line is synced to disk; a failed sync counts as a failed
    // write.
    if (ok && ::fsync(fd) != 0)
        ok = false;
    ::close(fd);
    if (!ok)
        throw UserError(QStringLiteral("Cannot write known hosts file \"%1\": %2")
                            .arg(path, QString::fromLocal8Bit(strerror(savedErrno))));
}

QString userFile()
{
    return QDir::homePath() + QStringLiteral("/.ssh/known_hosts");
}

QString programFile()
{
    return UserDirs::ConfigDir() + QStringLiteral("/known_hosts");
}

// The user's file comes first, and check and listedTypes read the files in this order.
QStringList defaultFiles()
{
    return {userFile(), programFile()};
}

} // namespace KnownHosts
