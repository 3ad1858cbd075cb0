/*
 * Stores or lists the settings without a window. RunSetSettings first checks every NAME=VALUE and
 * refuses the whole command line at the first bad one. Only then does it open the record, assign
 * each value, read any secrets from standard input and call Save once. RunShowSettings opens the
 * record the same way and prints each setting in the table's order. Both call DiscardChanges
 * first, so only an explicit Save ever writes.
 */
#include "app/SettingsCommands.h"

#include "app/TerminalInput.h"
#include "app/Utils.h"
#include "platform/error/UserError.h"
#include "settings/Config.h"
#include "settings/SettingsTable.h"

#include <QList>

#include <optional>

namespace {

// One checked pair: the table entry its name found, and the unparsed text after the first '='.
struct Assignment
{
    const SettingsTable::Setting* setting = nullptr;
    QString value;
};

// The known names in table order, for the message that refuses an unknown one.
QString SettingNames()
{
    QStringList names;
    for (const SettingsTable::Setting& setting : SettingsTable::All())
        names << setting.name;
    return names.join(QStringLiteral(", "));
}

// The assignments read, or why the command line is refused (in `problem`).
QList<Assignment> ReadAssignments(const QStringList& assignments, QString& problem)
{
    QList<Assignment> read;
    for (const QString& text : assignments) {
        const qsizetype equals = text.indexOf(u'=');
        // Covers both a missing '=' (-1) and an empty name ("=x" gives 0). Only the first '='
        // splits, so "Host=a=b" gives the value "a=b".
        if (equals <= 0) {
            problem = QStringLiteral("\"%1\" is not NAME=VALUE").arg(text);
            return {};
        }
        const QString name = text.left(equals);
        const SettingsTable::Setting* setting = SettingsTable::Find(name);
        if (setting == nullptr) {
            problem = QStringLiteral("there is no setting \"%1\"; the settings are %2")
                          .arg(name, SettingNames());
            return {};
        }
        // A command line is seen by every user of the machine and lands in shell histories.
        if (setting->kind == SettingsTable::Kind::Secret) {
            // The switch to suggest is chosen by name: any secret other than Password is pointed
            // to --passphrase-stdin.
            problem =
                QStringLiteral("%1 is never given on the command line: use %2 and write it to "
                               "standard input")
                    .arg(setting->name, setting->name == QStringLiteral("Password")
                                            ? QStringLiteral("--password-stdin")
                                            : QStringLiteral("--passphrase-stdin"));
            return {};
        }
        read << Assignment{setting, text.mid(equals + 1)};
    }
    return read;
}

} // namespace

int RunSetSettings(const QStringList& assignments, bool passwordFromStdin, bool passphraseFromStdin,
                   const std::function<void(const QString&)>& say,
                   const std::function<void(const QString&)>& complain)
{
    QString problem;
    // `problem` is set only on refusal, and `read` is then empty.
    QList<Assignment> read = ReadAssignments(assignments, problem);
    if (!problem.isEmpty()) {
        complain(problem);
        return ExitUsage;
    }
    try {
        TConfig config;
        // Nothing is stored unless everything is: the destructor must not write a half.
        config.DiscardChanges();
        // Each setting assigned, in order and with repeats. It is handed to KeepStoredTexts and
        // used for the final report.
        QList<const SettingsTable::Setting*> named;
        for (const Assignment& assignment : read) {
            // Returning here skips Save, so an earlier good assignment in the same command is not
            // stored either.
            problem = SettingsTable::Assign(config, *assignment.setting, assignment.value);
            if (!problem.isEmpty()) {
                complain(problem);
                return ExitUsage;
            }
            named << assignment.setting;
        }
        // A script pipes the secret in; a person at a terminal is asked for it.
        const auto readSecret = [&](const QString& name, const QString& prompt) {
            // Without a terminal the prompt is empty, so a pipe gets no prompt text. No line at
            // all (nullopt) fails the command; an empty line is a value. The password is read
            // before the passphrase.
            const std::optional<QString> line =
                TerminalInput::ReadSecretLine(TerminalInput::IsTerminal() ? prompt : QString());
            if (!line)
                return false;
            const SettingsTable::Setting* setting = SettingsTable::Find(name);
            SettingsTable::Assign(config, *setting, *line);
            named << setting;
            return true;
        };
        if (passwordFromStdin &&
            !readSecret(QStringLiteral("Password"), QStringLiteral("FTP password: "))) {
            complain(QStringLiteral("no password on standard input (an empty line empties it)"));
            return ExitUsage;
        }
        if (passphraseFromStdin &&
            !readSecret(QStringLiteral("KeyPassphrase"), QStringLiteral("Key passphrase: "))) {
            complain(
                QStringLiteral("no key passphrase on standard input (an empty line empties it)"));
            return ExitUsage;
        }
        SettingsTable::KeepStoredTexts(config, named);
        config.Save();
        // Repeats are reported once, at their first place: "Host=a Host=b" reports "Stored: Host."
        QStringList names;
        for (const SettingsTable::Setting* setting : named) {
            if (!names.contains(setting->name))
                names << setting->name;
        }
        say(QStringLiteral("Stored: %1.").arg(names.join(QStringLiteral(", "))));
        return 0;
    } catch (const UserError& error) {
        // A UserError from anything in the try block gives status 1, apart from the ExitUsage of a
        // refused command line.
        complain(QStringLiteral("The settings were not stored: ") + error.text());
    }
    return 1;
}

int RunShowSettings(const std::function<void(const QString&)>& say,
                    const std::function<void(const QString&)>& complain)
{
    try {
        TConfig config;
        config.DiscardChanges();
        SettingsTable::KeepStoredTexts(config, {});
        for (const SettingsTable::Setting& setting : SettingsTable::All())
            say(setting.name + u'=' + SettingsTable::Shown(config, setting));
        return 0;
    } catch (const UserError& error) {
        complain(QStringLiteral("The settings cannot be read: ") + error.text());
    }
    return 1;
}
