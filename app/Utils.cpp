/*
 * Holds the plain rules behind the window and its job: splitting and joining paths, matching
 * extensions, deriving and cleaning archive prefixes, naming dated archives, the recent-files
 * cut-off, reading a file's time and parsing the command line. Each function is self-contained;
 * only SplitFileName is reused, by MatchesExtension. ParseCommandLine works in two passes: it
 * first sorts every argument into flags, modes or parameters, then settles which single action the
 * line asks for and refuses any combination that does not go together.
 */
#include "app/Utils.h"

#include "platform/fileattr/FileAttributes.h"

#include <algorithm>
#include <sys/stat.h>

namespace {

bool IsSeparator(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

// Only A to Z and a to z count, so a non-Latin letter followed by a colon is not taken for a
// drive.
bool IsAsciiLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z');
}

// SplitFileName cuts the whole path to MaxPathLength before splitting and then cuts each part to
// MaxPartLength.
constexpr qsizetype MaxPathLength = 260;
constexpr qsizetype MaxPartLength = 255;

} // namespace

void SplitFileName(const QString& path, QString& drive, QString& directory, QString& name,
                   QString& extension, QString& nameWithExtension)
{
    // Cutting comes first, so a path longer than 260 characters loses its tail, and its name and
    // extension come from the shortened text.
    const QString text = path.left(MaxPathLength);

    qsizetype pos = 0;
    QString driveOut;
    // "C:x" gives drive "C:" and pos 2, so the separator search below never reaches back into the
    // drive.
    if (text.size() >= 2 && IsAsciiLetter(text.at(0)) && text.at(1) == QLatin1Char(':')) {
        driveOut = text.left(2);
        pos = 2;
    }

    qsizetype lastSeparator = -1;
    // The search runs backwards and stops at pos. For "C:/a/b.txt", lastSeparator is 4, the
    // directory is mid(2, 3) = "/a/", and the last part is "b.txt".
    for (qsizetype i = text.size() - 1; i >= pos; --i) {
        if (IsSeparator(text.at(i))) {
            lastSeparator = i;
            break;
        }
    }
    const QString directoryOut =
        lastSeparator >= 0 ? text.mid(pos, lastSeparator - pos + 1) : QString();
    // Without any separator, everything after the drive is the last part and the directory stays
    // empty.
    const QString last = text.mid(lastSeparator >= 0 ? lastSeparator + 1 : pos);
    // Only the last dot counts: "x.tar.gz" gives name "x.tar" and extension ".gz", ".profile"
    // gives an empty name, and "a." gives the extension ".".
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    const QString nameOut = dot >= 0 ? last.left(dot) : last;
    const QString extensionOut = dot >= 0 ? last.mid(dot) : QString();

    // Outputs may alias each other, so everything is computed before anything is assigned.
    drive = driveOut;
    // Each part is cut on its own, so nameWithExtension is cut from the uncut name and extension
    // joined, not from the two cut parts.
    directory = directoryOut.left(MaxPartLength);
    name = nameOut.left(MaxPartLength);
    extension = extensionOut.left(MaxPartLength);
    nameWithExtension = (nameOut + extensionOut).left(MaxPartLength);
}

bool MatchesExtension(const QString& fileName, const QString& fileExt)
{
    // One variable takes every part that is not needed, which the compute-then-assign order in
    // SplitFileName allows.
    QString unused, extension;
    SplitFileName(fileName, unused, unused, unused, extension, unused);
    // mid(1) drops the dot, so both "photo" and "photo." match an empty fileExt.
    return extension.mid(1).toLower() == fileExt.toLower();
}

QString DerivePrefix(const QString& baseName)
{
    // "_0" is tried first, so "cam_001" gives "cam" rather than "cam_", "img0123" gives "img", and
    // "a0_0" gives "a0".
    qsizetype cut = baseName.indexOf(QLatin1String("_0"));
    if (cut < 0)
        cut = baseName.indexOf(QLatin1Char('0'));
    return cut < 0 ? baseName : baseName.left(cut);
}

QString CleanZipPrefix(const QString& text)
{
    const QLatin1String zip(".zip");
    // Only the first ".zip" goes: "x.zip.zip" becomes "x.zip". Only the text after it is limited
    // to 255 characters, not the text before.
    const qsizetype at = text.indexOf(zip, 0, Qt::CaseInsensitive);
    if (at < 0)
        return text;
    return text.left(at) + text.mid(at + zip.size(), MaxPartLength);
}

QString ArchiveName(const QString& prefix, const QDateTime& moment)
{
    const QDate d = moment.date();
    const QTime t = moment.time();
    // Seconds are not part of the stamp, so two names built with one prefix within the same minute
    // are equal.
    const QString stamp = QString::asprintf("%04d-%02d-%02d %02d-%02d.zip", d.year(), d.month(),
                                            d.day(), t.hour(), t.minute());
    // An empty prefix gives the bare stamp, with no leading blank.
    return prefix.isEmpty() ? stamp : prefix + QLatin1Char(' ') + stamp;
}

QString JoinPath(const QString& folder, const QString& name)
{
    // Only "/" is checked: a folder ending in "\" still gets a "/", and the empty folder gives
    // "/name".
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

// The product is taken in 64 bits, so even the largest qint32 hour count cannot overflow. Zero
// hours also gives "now".
QDateTime RecentCutoff(const QDateTime& now, qint32 hours)
{
    // A negative hour count never moved the cut-off into the future: it stays at "now".
    return now.addSecs(-3600 * qint64(qMax(hours, 0)));
}

std::optional<QDateTime> GetFileDate(const QString& path)
{
    // The name's own bytes, which need not be UTF-8.
    struct stat st
    {
    };
    // A missing file or a path stat cannot read gives nothing rather than a time.
    if (::stat(EncodeFileName(path).constData(), &st) != 0)
        return std::nullopt;
    // Only whole seconds of the modification time are used; the nanoseconds in st_mtim are
    // ignored.
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec); // local time
    if (!modified.isValid())
        return std::nullopt;
    QTime t = modified.time();
    // An odd second is rounded down: 13:05:37 becomes 13:05:36. The new QTime carries no
    // milliseconds.
    t = QTime(t.hour(), t.minute(), t.second() - t.second() % 2);
    return QDateTime(modified.date(), t);
}

qsizetype FindControlCharacter(const QString& text)
{
    // The test is per UTF-16 unit. The units of a surrogate pair lie above every range tested, so
    // characters outside the BMP never match.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        // C0 is below 0x20, DEL is 0x7F, and C1 is 0x80 to 0x9F; U+2028 and U+2029 are the line
        // and paragraph separators.
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == 0x2028 || c == 0x2029)
            return i;
    }
    return -1;
}

QString PrefixProblem(const QString& prefix)
{
    const qsizetype at = FindControlCharacter(prefix);
    if (at < 0)
        return {};
    // The code is shown in upper-case hex padded to four digits, and the position counts from 1: a
    // carriage return at index 3 reads "U+000D at position 4".
    return QStringLiteral("The archive prefix contains a control character (U+%1 at position %2)")
        .arg(QString::number(prefix.at(at).unicode(), 16).toUpper().rightJustified(4, u'0'))
        .arg(at + 1);
}

CommandLineRequest ParseCommandLine(const QStringList& arguments)
{
    CommandLineRequest request;
    // Only the first "--" ends the options; a later "--" or "-x" is taken as a parameter.
    bool options = true;
    // The runs that are not an upload, in the order a clash names them; only one at a time.
    QStringList modes;
    const QStringList modeOptions{QStringLiteral("--dry-run"), QStringLiteral("--test-connection"),
                                  QStringLiteral("--set"), QStringLiteral("--show-settings"),
                                  QStringLiteral("--configure")};
    for (const QString& argument : arguments) {
        // A lone "-" before "--" begins with "-", so it counts as an unknown option and makes the
        // line a usage error.
        if (options && argument == QStringLiteral("--")) {
            options = false;
        } else if (options && argument.startsWith(u'-')) {
            // The first request for help or the version wins; an unknown option anywhere makes
            // the whole line a usage error, so a typo never starts an upload.
            if (argument == QStringLiteral("--help") || argument == QStringLiteral("-h")) {
                if (request.action == CommandLineRequest::Run)
                    request.action = CommandLineRequest::Help;
            } else if (argument == QStringLiteral("--version")) {
                if (request.action == CommandLineRequest::Run)
                    request.action = CommandLineRequest::Version;
            } else if (argument == QStringLiteral("--zip64")) {
                request.zip64 = true;
            } else if (modeOptions.contains(argument)) {
                // A repeated mode is noted once, so "--set --set" is not a clash.
                if (!modes.contains(argument))
                    modes << argument;
            } else if (argument == QStringLiteral("--trust")) {
                request.trust = true;
            } else if (argument == QStringLiteral("--password-stdin")) {
                request.passwordStdin = true;
            } else if (argument == QStringLiteral("--passphrase-stdin")) {
                request.passphraseStdin = true;
            } else {
                request.action = CommandLineRequest::UsageError;
                request.error = QStringLiteral("unknown option \"%1\"").arg(argument);
                return request;
            }
        } else {
            request.parameters << argument;
        }
    }
    // Help and Version end the checks here, so "--help --set --dry-run" gives Help and no clash
    // error.
    if (request.action != CommandLineRequest::Run)
        return request;
    // Secrets from standard input are settings to store: without --set they ask for it.
    if ((request.passwordStdin || request.passphraseStdin) && modes.isEmpty())
        modes << QStringLiteral("--set");
    // Modes are sorted into modeOptions order, so "--set --dry-run" is refused as "--dry-run and
    // --set do not go together", whatever order they were typed in.
    std::sort(modes.begin(), modes.end(), [&modeOptions](const QString& a, const QString& b) {
        return modeOptions.indexOf(a) < modeOptions.indexOf(b);
    });
    const QString mode = modes.value(0);
    // The lambda marks the request as a usage error and returns a copy of it, so each refusal is a
    // single return.
    const auto refuse = [&request](const QString& error) {
        request.action = CommandLineRequest::UsageError;
        request.error = error;
        return request;
    };
    // Trusting a server is a deliberate act of its own: never a side effect of an upload.
    if (request.trust && mode != QStringLiteral("--test-connection"))
        return refuse(QStringLiteral("--trust works only with --test-connection"));
    if (modes.size() > 1)
        return refuse(QStringLiteral("%1 and %2 do not go together").arg(modes.at(0), modes.at(1)));
    // When both stdin flags are given, the refusal names --password-stdin.
    if ((request.passwordStdin || request.passphraseStdin) && mode != QStringLiteral("--set")) {
        return refuse(QStringLiteral("%1 works only with --set")
                          .arg(request.passwordStdin ? QStringLiteral("--password-stdin")
                                                     : QStringLiteral("--passphrase-stdin")));
    }
    // These three modes work only on stored settings, so any FOLDER, HOURS or PREFIX is refused.
    if (mode == QStringLiteral("--test-connection") || mode == QStringLiteral("--show-settings") ||
        mode == QStringLiteral("--configure")) {
        if (!request.parameters.isEmpty())
            return refuse(QStringLiteral("%1 takes no FOLDER, HOURS or PREFIX").arg(mode));
        request.action = mode == QStringLiteral("--test-connection")
                             ? CommandLineRequest::TestConnection
                         : mode == QStringLiteral("--configure") ? CommandLineRequest::Configure
                                                                 : CommandLineRequest::ShowSettings;
    } else if (mode == QStringLiteral("--set")) {
        // "--set --password-stdin" with no NAME=VALUE is accepted: the secret alone is the setting
        // to store.
        if (request.parameters.isEmpty() && !request.passwordStdin && !request.passphraseStdin)
            return refuse(QStringLiteral("--set needs NAME=VALUE"));
        request.action = CommandLineRequest::SetSettings;
    } else if (mode == QStringLiteral("--dry-run")) {
        // Without a FOLDER there is no run to describe: the window would open.
        if (request.parameters.isEmpty())
            return refuse(QStringLiteral("--dry-run needs a FOLDER"));
        request.action = CommandLineRequest::DryRun;
    }
    // Without a mode the action stays Run, with whatever parameters were collected.
    return request;
}

QString UsageText()
{
    // Every option listed here has a branch in ParseCommandLine, and that function accepts no
    // option that is not listed.
    return QStringLiteral(
        "Usage: nebulift [OPTION]... [--] [FOLDER [HOURS [PREFIX]]]\n"
        "  or:  nebulift --dry-run [--zip64] [--] FOLDER [HOURS [PREFIX]]\n"
        "  or:  nebulift --test-connection [--trust]\n"
        "  or:  nebulift --configure\n"
        "  or:  nebulift --set [NAME=VALUE]... [--password-stdin] [--passphrase-stdin]\n"
        "  or:  nebulift --show-settings\n"
        "Packs the image files of a folder into a dated ZIP archive and uploads it by FTP.\n"
        "Without FOLDER the window opens (it needs a display). With FOLDER the upload runs\n"
        "by itself, with or without a display, and the program ends with status 0\n"
        "(uploaded), 1 (failed), 2 (nothing to upload) or 3 (another run is packing or\n"
        "uploading the same folder; nothing was done).\n"
        "\n"
        "  FOLDER         the source folder; the stored one is used when it does not exist\n"
        "  HOURS          only files changed within this many hours; 0 for all files\n"
        "  PREFIX         the start of the archive's name\n"
        "\n"
        "  -h, --help     print this text and end\n"
        "      --version  print the version and end\n"
        "      --zip64    allow Zip64 archives for this run: over 65,535 files or 4 GiB\n"
        "                 (the AllowZip64 setting allows them for every run)\n"
        "      --dry-run  print what a run with FOLDER, HOURS and PREFIX would do: the\n"
        "                 files it would pack (count and bytes), the archive's name and\n"
        "                 folder, the server, protocol and remote directory, and the\n"
        "                 outcome of the connection test; packs, uploads and stores\n"
        "                 nothing. The status is 0 (a run would go ahead), 1 (it would\n"
        "                 fail; the reason is printed) or 2 (nothing to upload)\n"
        "      --test-connection\n"
        "                 connect to the stored FTP server, log in and change to the\n"
        "                 remote directory, without packing or a window; the outcome\n"
        "                 goes to standard error, the status is 0 (works) or 1 (failed)\n"
        "      --trust    with --test-connection: show the certificate or host key of a\n"
        "                 server that is not trusted yet and trust it for good (a changed\n"
        "                 one is never trusted)\n"
        "      --configure\n"
        "                 ask for the FTP settings in the terminal, the stored values as\n"
        "                 defaults (Enter keeps one, \"-\" empties a text), test the\n"
        "                 connection and store them\n"
        "      --set NAME=VALUE...\n"
        "                 store settings under their names (--show-settings lists them);\n"
        "                 an unknown name or a bad value stores nothing and ends with\n"
        "                 status 64\n"
        "      --password-stdin\n"
        "                 with --set: the FTP password is the first line of standard input\n"
        "      --passphrase-stdin\n"
        "                 with --set: the SFTP key passphrase is the next line of standard\n"
        "                 input (secrets never go on the command line)\n"
        "      --show-settings\n"
        "                 print every setting as NAME=VALUE, secrets masked\n"
        "  --             end of the options: a FOLDER may then begin with \"-\"\n");
}
