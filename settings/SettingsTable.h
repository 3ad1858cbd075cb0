#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <variant>

class TConfig;

// The settings a user names outside the window (`nebulift --set`, `--show-settings`,
// `--configure`), by the names they are stored under, with what each accepts. A new setting
// joins by one line of the table in SettingsTable.cpp.
namespace SettingsTable {

enum class Kind
{
    Text,   // one line of text
    Folder, // an existing local folder, stored as an absolute path
    File,   // an existing local file stored as an absolute path, or empty
    Secret, // sealed when stored; read from standard input, never from the command line
    Number, // a whole number from `minimum` to `maximum`
    Choice, // a number from 0 that picks one of `choices`
    Flag,   // on or off, stored as 1 or 0
    Pauses, // seconds, separated by commas ("5,15,45")
};

using Member =
    std::variant<QString TConfig::*, qint32 TConfig::*, bool TConfig::*, QList<qint32> TConfig::*>;

// Refuses a text the kind lets through: why, or empty when it is fine.
using TextCheck = QString (*)(const QString& text);

struct Setting
{
    QString name;
    Kind kind;
    Member member;
    qint32 minimum = 0;
    qint32 maximum = 0;
    QStringList choices;
    TextCheck check = nullptr;
};

// Every setting, in the order --show-settings prints them.
const QList<Setting>& All();

// The setting called `name` (case ignored, as the registry does), or null.
const Setting* Find(const QString& name);

// Why `text` is no value for `setting` ("Hours: \"six\" is not a whole number from 1 to
// 999"), or empty after it was assigned to the record. A secret is assigned as it is.
QString Assign(TConfig& config, const Setting& setting, const QString& text);

// The value as --set takes it back: "1" or "0" for a flag, the number of a choice.
QString Value(const TConfig& config, const Setting& setting);

// The value for the user's eyes: a choice with its name, and a secret masked (never its
// length), or why the stored one could not be decrypted.
QString Shown(const TConfig& config, const Setting& setting);

// The record corrects what it reads (a source folder that is not mounted now reads as the
// root); a change of other settings must not store those corrections. Puts back the stored
// text of every text setting not in `named`.
void KeepStoredTexts(TConfig& config, const QList<const Setting*>& named);

} // namespace SettingsTable
