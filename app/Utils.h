#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

// Rules of the main window and its job, as plain functions that need no widget.

// Splits `path` into drive ("C:" or empty), directory (with its leading and trailing
// separators, both "/" and "\" count), name, extension (from the last dot, dot included) and
// name with extension. The path is cut to 260 characters first; each part keeps at most 255
// (the drive 2). The same string may be passed for parts the caller does not need.
void SplitFileName(const QString& path, QString& drive, QString& directory, QString& name,
                   QString& extension, QString& nameWithExtension);

// True when the last extension of `fileName` (without its dot) equals `fileExt`, ignoring
// case. An empty `fileExt` matches names without an extension.
bool MatchesExtension(const QString& fileName, const QString& fileExt);

// The archive prefix suggested by a file's name (without extension): the part before the
// first "_0", else before the first "0", else the whole name.
QString DerivePrefix(const QString& baseName);

// Removes the first ".zip" (any case) from a typed prefix, keeping at most 255 characters of
// what followed it. Returns the text unchanged when it holds no ".zip".
QString CleanZipPrefix(const QString& text);

// The position (from 0) of the first control character in `text` (C0 and C1 controls, DEL,
// line and paragraph separators), or -1 when there is none. Such a character in an archive
// prefix would end up in a file name and in the FTP command that stores it.
qsizetype FindControlCharacter(const QString& text);

// Why `prefix` is refused as an archive prefix ("The archive prefix contains a control
// character (U+000D at position 4)"), or an empty text when it is fine.
QString PrefixProblem(const QString& prefix);

// "<prefix> YYYY-MM-DD hh-mm.zip", or without prefix and blank when the prefix is empty.
QString ArchiveName(const QString& prefix, const QDateTime& moment);

// Joins a folder and a name with one "/": a folder that already ends in "/" (the root, or a
// folder typed that way) gets none added, and the empty folder stands for the root. Every
// local path the program builds goes through here.
QString JoinPath(const QString& folder, const QString& name);

// The oldest modification time the recent-files filter still lists.
QDateTime RecentCutoff(const QDateTime& now, qint32 hours);

// A file's last modification time in local time, with the two-second resolution the
// program has always compared at (odd seconds and milliseconds dropped). Nothing when the
// time cannot be read.
std::optional<QDateTime> GetFileDate(const QString& path);

// What the command line asks for. Every argument that begins with "-" is an option until a
// "--", which ends the options; all other arguments, in order, are the parameters FOLDER,
// HOURS and PREFIX.
struct CommandLineRequest
{
    enum Action
    {
        Run,            // open the window; with parameters, run unattended
        Help,           // print the usage and end with status 0
        Version,        // print the version and end with status 0
        UsageError,     // print `error` and the usage and end with ExitUsage
        TestConnection, // try the stored FTP settings without a window; status 0 or 1
        DryRun,         // say what a run with the parameters would do; status 0, 1 or 2
        SetSettings,    // store the NAME=VALUE parameters and the secrets read from stdin
        ShowSettings,   // print the stored settings, secrets masked
        Configure,      // ask for the FTP settings in the terminal and store them
    };
    Action action = Run;
    QStringList parameters;
    QString error;
    bool zip64 = false; // --zip64: this run may write Zip64 archives
    bool trust = false; // --trust (with --test-connection): trust an unknown server for good
    bool passwordStdin = false;   // --password-stdin: the FTP password is a line of stdin
    bool passphraseStdin = false; // --passphrase-stdin: so is the key passphrase
};
// The status of a command line the program cannot understand (EX_USAGE of sysexits.h).
inline constexpr int ExitUsage = 64;
CommandLineRequest ParseCommandLine(const QStringList& arguments);
// The text --help prints.
QString UsageText();
