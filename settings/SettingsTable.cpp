/*
 * Describes each stored setting as one row of a table: its stored name, its kind, a pointer to the
 * matching member of the TConfig record, bounds or choice names, and an optional extra text check.
 * The same table turns text into those members and back. Assign runs Checked first (control
 * characters, the row's own check, folder and file existence), then parses by kind and writes
 * through the member pointer. Value and Shown read the member back, with Shown masking secrets and
 * naming choices. The table is built on the first call to All and never changes, so pointers that
 * Find returns stay valid for the rest of the run.
 */
#include "settings/SettingsTable.h"

#include "platform/error/UserError.h"
#include "platform/ftp/FieldCheck.h"
#include "platform/ftp/ServerAddress.h"
#include "platform/registry/Registry.h"
#include "settings/Config.h"

#include <QDir>
#include <QFileInfo>

#include <optional>
#include <type_traits>

namespace SettingsTable {

namespace {

// Empty means no server is set, which is accepted. Otherwise the text must parse as a server
// address. Only a UserError from the parse is caught, and its text becomes the reason the value is
// refused.
QString ServerProblem(const QString& text)
{
    if (text.isEmpty())
        return {};
    try {
        ServerAddress::parse(text, 21);
    } catch (const UserError& error) {
        return error.text();
    }
    return {};
}

// The upload would refuse it, and a slash would put the archive into another folder.
QString PrefixProblem(const QString& text)
{
    return text.contains(u'/') ? QStringLiteral("an archive prefix must not contain \"/\"")
                               : QString();
}

// Matched against the last extension of a name, so a dot or a slash would never match.
QString ExtensionProblem(const QString& text)
{
    return text.contains(u'.') || text.contains(u'/')
               ? QStringLiteral("give the extension without a dot or a slash, as FIT")
               : QString();
}

// Collects names from protocol 0 upward and stops at the first empty name, so a choice's number is
// its index in this list.
QStringList ProtocolChoices()
{
    QStringList names;
    for (int protocol = 0; !TConfig::ProtocolName(protocol).isEmpty(); ++protocol)
        names << TConfig::ProtocolName(protocol);
    return names;
}

// One line of the table per kind of setting.
Setting Of(Kind kind, const char* name, Member member, TextCheck check = nullptr)
{
    // The bounds stay 0 and the choices empty here; Number and Choice fill them in afterwards.
    Setting setting{QString::fromLatin1(name), kind, member, 0, 0, {}, check};
    return setting;
}

// Both bounds are inclusive, because ParseNumber refuses only values below minimum or above
// maximum. For example, Hours with 1 and 999 accepts 1 and 999 themselves.
Setting Number(const char* name, qint32 TConfig::*member, qint32 minimum, qint32 maximum)
{
    Setting setting = Of(Kind::Number, name, member);
    setting.minimum = minimum;
    setting.maximum = maximum;
    return setting;
}

// The minimum stays 0 from Of, and Assign derives the maximum from the list size, so three choices
// accept only 0, 1 and 2.
Setting Choice(const char* name, qint32 TConfig::*member, const QStringList& choices)
{
    Setting setting = Of(Kind::Choice, name, member);
    setting.choices = choices;
    return setting;
}

// The window's ranges: the hour box, the channel box, the record's own bounds. Built on first
// use: the protocols' names are another unit's constants.
QList<Setting> MakeTable()
{
    // Rows appear in All in this order. Each member pointer must have the type Assign reads for
    // its kind: QString for text, folder, file and secret rows, qint32 for numbers and choices,
    // bool for flags, and the list for pauses. Otherwise std::get throws std::bad_variant_access.
    return {
        Choice("Protocol", &TConfig::Protocol, ProtocolChoices()),
        Of(Kind::Text, "FtpServer", &TConfig::FtpServer, ServerProblem),
        Of(Kind::Text, "UserId", &TConfig::UserId),
        Of(Kind::Secret, "Password", &TConfig::Password),
        Of(Kind::Text, "HostDir", &TConfig::HostDir),
        Of(Kind::Flag, "PassiveMode", &TConfig::PassiveMode),
        Of(Kind::File, "KeyFile", &TConfig::KeyFile),
        Of(Kind::Secret, "KeyPassphrase", &TConfig::KeyPassphrase),
        Number("Streams", &TConfig::Streams, 0, 16),
        Of(Kind::Folder, "LocalDir", &TConfig::LocalDir),
        Of(Kind::Text, "FileExt", &TConfig::FileExt, ExtensionProblem),
        Of(Kind::Text, "PrefixZipFile", &TConfig::PrefixZipFile, PrefixProblem),
        Of(Kind::Flag, "RecentFiles", &TConfig::RecentFiles),
        Number("Hours", &TConfig::Hours, 1, 999),
        Of(Kind::Flag, "DeleteZip", &TConfig::DeleteZip),
        Of(Kind::Flag, "RenameUploads", &TConfig::RenameUploads),
        Number("Retries", &TConfig::Retries, 0, 100),
        Of(Kind::Pauses, "RetryPauses", &TConfig::RetryPauses),
        Of(Kind::Flag, "AllowZip64", &TConfig::AllowZip64),
        Number("AutoRunInterval", &TConfig::AutoRunInterval, 1, 3600000),
        Number("SettleSeconds", &TConfig::SettleSeconds, 0, 86400),
        Number("SettleWaitSeconds", &TConfig::SettleWaitSeconds, 0, 86400),
        Of(Kind::Flag, "FitsCompression", &TConfig::FitsCompression),
        Of(Kind::Flag, "NightLog", &TConfig::NightLog),
    };
}

// Case and surrounding whitespace are ignored, so " Yes " gives true and "OFF" gives false. Any
// other word, the empty text included, gives no value, and Assign reports that as refused.
std::optional<bool> ParseFlag(const QString& text)
{
    static const QStringList on{QStringLiteral("1"), QStringLiteral("yes"), QStringLiteral("y"),
                                QStringLiteral("true"), QStringLiteral("on")};
    static const QStringList off{QStringLiteral("0"), QStringLiteral("no"), QStringLiteral("n"),
                                 QStringLiteral("false"), QStringLiteral("off")};
    const QString word = text.trimmed().toLower();
    if (on.contains(word))
        return true;
    if (off.contains(word))
        return false;
    return std::nullopt;
}

std::optional<qint32> ParseNumber(const QString& text, qint32 minimum, qint32 maximum)
{
    bool ok = false;
    // toInt fails on an empty text, on "7.5" and on values outside qint32, so these are refused
    // like out-of-range numbers. For Hours, "1000" parses but is above 999, so the result is
    // nullopt.
    const qint32 number = text.trimmed().toInt(&ok, 10);
    if (!ok || number < minimum || number > maximum)
        return std::nullopt;
    return number;
}

// Why the text cannot be stored at all, whatever the setting.
QString LineProblem(const QString& text)
{
    // Only the first offending character is reported, counted from 1 for the user. A control
    // character at index 2 is therefore reported at position 3.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (FieldCheck::isControlCharacter(text.at(i)))
            return QStringLiteral("the value holds a control character at position %1").arg(i + 1);
    }
    return {};
}

// Pairs each name with the number that selects it, so choices A and B read "0 A, 1 B".
QString ChoiceList(const QStringList& choices)
{
    QStringList items;
    for (qsizetype i = 0; i < choices.size(); ++i)
        items << QStringLiteral("%1 %2").arg(i).arg(choices.at(i));
    return items.join(QStringLiteral(", "));
}

// The text after the checks of its kind, or why it is refused (in `problem`).
QString Checked(const Setting& setting, const QString& text, QString& problem)
{
    // Secrets skip the control-character test and are stored exactly as given.
    if (setting.kind != Kind::Secret) {
        problem = LineProblem(text);
        if (!problem.isEmpty())
            return {};
    }
    if (setting.check != nullptr) {
        problem = setting.check(text);
        if (!problem.isEmpty())
            return {};
    }
    // An empty text is refused outright, so a folder setting can never be cleared. An accepted
    // path is made absolute and cleaned of "." and ".." parts.
    if (setting.kind == Kind::Folder) {
        const QFileInfo folder(text);
        if (text.isEmpty() || !folder.isDir()) {
            problem = QStringLiteral("\"%1\" is not a folder").arg(text);
            return {};
        }
        return QDir::cleanPath(folder.absoluteFilePath());
    }
    // A file setting may be left empty. Any other text must name an existing file, and it is
    // stored as a cleaned absolute path, like a folder.
    if (setting.kind == Kind::File && !text.isEmpty()) {
        const QFileInfo file(text);
        if (!file.isFile()) {
            problem = QStringLiteral("\"%1\" is not a file").arg(text);
            return {};
        }
        return QDir::cleanPath(file.absoluteFilePath());
    }
    return text;
}

} // namespace

const QList<Setting>& All()
{
    // A function-local static is built once, on the first call, and C++ makes that initialisation
    // thread-safe. It is only read afterwards.
    static const QList<Setting> table = MakeTable();
    return table;
}

const Setting* Find(const QString& name)
{
    for (const Setting& setting : All()) {
        // Case-insensitive, so "hours" finds the Hours row. The pointer returned points into the
        // static table.
        if (setting.name.compare(name, Qt::CaseInsensitive) == 0)
            return &setting;
    }
    return nullptr;
}

QString Assign(TConfig& config, const Setting& setting, const QString& text)
{
    QString problem;
    // Problems from Checked come back prefixed with the row's name. The parse errors below quote
    // the user's original text, not the checked one.
    const QString checked = Checked(setting, text, problem);
    if (!problem.isEmpty())
        return setting.name + QStringLiteral(": ") + problem;
    const auto refused = [&](const QString& expected) {
        return QStringLiteral("%1: \"%2\" is not %3").arg(setting.name, text, expected);
    };
    switch (setting.kind) {
    case Kind::Text:
    case Kind::Folder:
    case Kind::File:
    case Kind::Secret:
        // Text kinds store the checked text. For folders and files that is the absolute path
        // Checked built, not the text the user typed.
        config.*std::get<QString TConfig::*>(setting.member) = checked;
        return {};
    case Kind::Number:
    case Kind::Choice: {
        // For a choice, the upper bound is the last index of choices. With no choices it is -1, so
        // every number is refused.
        const qint32 maximum =
            setting.kind == Kind::Choice ? qint32(setting.choices.size()) - 1 : setting.maximum;
        const std::optional<qint32> number = ParseNumber(text, setting.minimum, maximum);
        if (!number) {
            return setting.kind == Kind::Choice
                       ? refused(QStringLiteral("one of %1").arg(ChoiceList(setting.choices)))
                       : refused(QStringLiteral("a whole number from %1 to %2")
                                     .arg(setting.minimum)
                                     .arg(maximum));
        }
        config.*std::get<qint32 TConfig::*>(setting.member) = *number;
        return {};
    }
    case Kind::Flag: {
        const std::optional<bool> flag = ParseFlag(text);
        if (!flag)
            return refused(QStringLiteral("1 or 0 (yes or no)"));
        config.*std::get<bool TConfig::*>(setting.member) = *flag;
        return {};
    }
    case Kind::Pauses: {
        // Parsing belongs to TConfig, which also turns the list back into text in Value, so both
        // directions use one format.
        const std::optional<QList<qint32>> pauses = TConfig::ParseRetryPauses(text);
        if (!pauses)
            return refused(QStringLiteral("a list of seconds up to 86400 each, as 5,15,45"));
        config.*std::get<QList<qint32> TConfig::*>(setting.member) = *pauses;
        return {};
    }
    }
    // Reached only for a kind value outside the enumerators: nothing is assigned and no problem is
    // reported.
    return {};
}

QString Value(const TConfig& config, const Setting& setting)
{
    // std::visit instantiates the lambda for each member type in the variant, and if constexpr
    // picks the conversion; the last branch handles the pause list. Every form produced here
    // (digits, "1"/"0", pause text) is one Assign accepts for the same kind.
    return std::visit(
        [&config](auto member) -> QString {
            using Type = std::remove_cvref_t<decltype(config.*member)>;
            if constexpr (std::is_same_v<Type, QString>)
                return config.*member;
            else if constexpr (std::is_same_v<Type, bool>)
                return config.*member ? QStringLiteral("1") : QStringLiteral("0");
            else if constexpr (std::is_same_v<Type, qint32>)
                return QString::number(config.*member);
            else
                return TConfig::RetryPausesText(config.*member);
        },
        setting.member);
}

QString Shown(const TConfig& config, const Setting& setting)
{
    const QString value = Value(config, setting);
    if (setting.kind == Kind::Secret) {
        // Password is matched by pointer, and any other secret row reads the passphrase's problem.
        const QString& problem = std::get<QString TConfig::*>(setting.member) == &TConfig::Password
                                     ? config.PasswordProblem()
                                     : config.PassphraseProblem();
        // An empty value with a decryption problem means something is stored but could not be read
        // back, which differs from nothing stored. The mask never depends on length: "ab" and a
        // long passphrase both show eight stars.
        if (value.isEmpty() && !problem.isEmpty())
            return QStringLiteral("(stored, but it cannot be decrypted)");
        return value.isEmpty() ? QStringLiteral("(none)") : QStringLiteral("********");
    }
    if (setting.kind == Kind::Choice) {
        const qint32 number = config.*std::get<qint32 TConfig::*>(setting.member);
        // A stored number outside the list still shows its number, so 5 with three choices reads
        // "5 (unknown to this version)".
        const QString name = number >= 0 && number < setting.choices.size()
                                 ? setting.choices.at(number)
                                 : QStringLiteral("unknown to this version");
        return QStringLiteral("%1 (%2)").arg(value, name);
    }
    return value;
}

void KeepStoredTexts(TConfig& config, const QList<const Setting*>& named)
{
    // Skips the rows the caller named, secrets, and every non-QString member, so only text, folder
    // and file settings are put back.
    for (const Setting& setting : All()) {
        if (named.contains(&setting) || setting.kind == Kind::Secret ||
            !std::holds_alternative<QString TConfig::*>(setting.member))
            continue;
        // The raw stored text replaces the record's value only when the registry reports a string
        // type for the name, and Checked does not run on it. For any other type, the record keeps
        // its current value.
        if (config.Reg->GetDataType(setting.name) == TRegistry::ValueType::String)
            config.*std::get<QString TConfig::*>(setting.member) =
                config.Reg->ReadString(setting.name);
    }
}

} // namespace SettingsTable
