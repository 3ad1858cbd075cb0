/*
 * Runs the terminal set-up and returns 0 only when the settings were saved. It loads a TConfig and
 * puts each question from Questions() through Ask. Ask loops until SettingsTable::Assign accepts
 * the answer and writes it straight into the config, so later questions see earlier answers. After
 * the questions come an optional connection test and a question about storing. KeepStoredTexts and
 * Save run only after a yes. If the input ends at any prompt, the set-up returns 1 and nothing is
 * saved.
 */
#include "app/TerminalSetup.h"

#include "app/TerminalInput.h"
#include "platform/error/UserError.h"
#include "platform/ftp/FtpClient.h"
#include "settings/Config.h"
#include "settings/SettingsTable.h"
#include "upload/PeerTrust.h"

#include <QList>

#include <optional>

namespace {

using SettingsTable::Kind;
using SettingsTable::Setting;

// Marks a question that is asked whatever upload protocol the config holds.
constexpr int AnyProtocol = -1;

struct Question
{
    QString setting;
    QString prompt;
    int protocol = AnyProtocol; // asked only for this protocol
};

// In the order of the FTP settings dialog, then what the main window adds.
const QList<Question>& Questions()
{
    // Built once, on the first call. Protocol must stay first, because the protocol filter in
    // RunTerminalSetup reads the answer already assigned to the config.
    static const QList<Question> questions{
        {QStringLiteral("Protocol"),
         QStringLiteral("Protocol (0 FTP, 1 FTP with explicit TLS, 2 FTP with implicit TLS, "
                        "3 SFTP)")},
        {QStringLiteral("FtpServer"), QStringLiteral("FTP server (host or host:port)")},
        {QStringLiteral("UserId"), QStringLiteral("User Id")},
        {QStringLiteral("Password"), QStringLiteral("Password")},
        {QStringLiteral("HostDir"), QStringLiteral("Remote directory")},
        {QStringLiteral("PassiveMode"), QStringLiteral("Passive mode (y/n)"),
         int(FtpProtocol::Ftp)},
        {QStringLiteral("KeyFile"),
         QStringLiteral("Private key file (empty: ssh-agent, then the password)"),
         int(FtpProtocol::Sftp)},
        {QStringLiteral("KeyPassphrase"), QStringLiteral("Key passphrase"), int(FtpProtocol::Sftp)},
        {QStringLiteral("FileExt"), QStringLiteral("Image file type (FIT, FITS, CR2, JPG, ...)")},
        {QStringLiteral("PrefixZipFile"), QStringLiteral("Archive prefix")},
        {QStringLiteral("DeleteZip"),
         QStringLiteral("Delete the local archive after the upload (y/n)")},
    };
    return questions;
}

// What Enter keeps, as the question shows it.
QString DefaultShown(const TConfig& config, const Setting& setting)
{
    // A flag is shown as y or n: "1" from SettingsTable::Value gives y, and any other value gives
    // n.
    if (setting.kind == Kind::Flag)
        return SettingsTable::Value(config, setting) == QStringLiteral("1") ? QStringLiteral("y")
                                                                            : QStringLiteral("n");
    // A secret's value is never put in the prompt. An empty Value with a Shown of "(none)" means
    // nothing is stored; any other Shown means a value is stored that could not be read back.
    if (setting.kind == Kind::Secret) {
        if (!SettingsTable::Value(config, setting).isEmpty())
            return QStringLiteral("stored");
        return SettingsTable::Shown(config, setting) == QStringLiteral("(none)")
                   ? QStringLiteral("none")
                   : QStringLiteral("stored, cannot be decrypted");
    }
    return SettingsTable::Value(config, setting);
}

// Asks until the answer is one the setting takes; false when the input ended.
bool Ask(TConfig& config, const Question& question, const std::function<void(const QString&)>& say)
{
    // Every question's setting name must be in SettingsTable, because Find's result is used
    // without a check.
    const Setting& setting = *SettingsTable::Find(question.setting);
    for (;;) {
        const QString prompt =
            QStringLiteral("%1 [%2]: ").arg(question.prompt, DefaultShown(config, setting));
        const std::optional<QString> answer = setting.kind == Kind::Secret
                                                  ? TerminalInput::ReadSecretLine(prompt)
                                                  : TerminalInput::ReadLine(prompt);
        if (!answer)
            return false;
        // An empty line keeps the current value, and nothing is assigned.
        if (answer->isEmpty())
            return true;
        // A secret is taken as typed: "-" may well be part of a password.
        const bool empties = *answer == QStringLiteral("-") &&
                             (setting.kind == Kind::Text || setting.kind == Kind::File);
        // Assign returns an empty text when it takes the value, or else the reason it refused. The
        // reason is said, and the same question is asked again with the same default shown. For
        // example, "-" on HostDir assigns an empty text.
        const QString problem =
            SettingsTable::Assign(config, setting, empties ? QString() : *answer);
        if (problem.isEmpty())
            return true;
        say(problem);
    }
}

// A yes-or-no question; nothing when the input ended.
std::optional<bool> Confirm(const QString& question, bool byDefault)
{
    for (;;) {
        // Answers are trimmed and lowercased, so " YES " counts as yes. Any other word asks again
        // without a message.
        const std::optional<QString> answer = TerminalInput::ReadLine(
            question + (byDefault ? QStringLiteral(" [Y/n]: ") : QStringLiteral(" [y/N]: ")));
        if (!answer)
            return std::nullopt;
        const QString word = answer->trimmed().toLower();
        if (word.isEmpty())
            return byDefault;
        if (word == QStringLiteral("y") || word == QStringLiteral("yes"))
            return true;
        if (word == QStringLiteral("n") || word == QStringLiteral("no"))
            return false;
    }
}

void TestInTerminal(TConfig& config, const std::function<void(const QString&)>& say)
{
    // The end of input at the trust question counts as no, which gives Cancel.
    const TrustQuestion ask = [&say](const FtpPeerIdentity& identity) {
        say(PeerTrust::Describe(identity));
        // A changed identity is only warned about, never trusted from here.
        if (identity.problem == FtpPeerIdentity::Problem::Changed)
            return TrustAnswer::Cancel;
        const std::optional<bool> trust = Confirm(
            QStringLiteral("Trust this %1 from now on?").arg(PeerTrust::KindName(identity)), false);
        return trust.value_or(false) ? TrustAnswer::Always : TrustAnswer::Cancel;
    };
    say(QStringLiteral("Testing the connection to %1...").arg(config.FtpServer.trimmed()));
    try {
        // A failed test is reported as text only: RunTerminalSetup still goes on to ask about
        // storing.
        FtpClient ftp;
        say(PeerTrust::TestConnection(ftp, config, ask));
    } catch (const UserError& error) {
        say(QStringLiteral("Connection test failed: ") + error.text());
    } catch (const std::exception& error) {
        say(QStringLiteral("Connection test failed: ") + QString::fromLocal8Bit(error.what()));
    }
}

} // namespace

int RunTerminalSetup(const std::function<void(const QString&)>& say)
{
    // Says that nothing was stored and gives the exit status 1 that the callers return.
    const auto ended = [&say] {
        say(QStringLiteral("The set-up ended before it was complete: nothing was stored."));
        return 1;
    };
    try {
        TConfig config;
        config.DiscardChanges();
        say(QStringLiteral("Nebulift FTP settings. Enter keeps the value in brackets; \"-\" "
                           "empties a text."));
        QList<const Setting*> asked;
        for (const Question& question : Questions()) {
            // If SFTP is chosen at the first question, the key file and passphrase are asked and
            // passive mode is skipped. If FTP is chosen, only passive mode is asked of the three.
            if (question.protocol != AnyProtocol && question.protocol != config.UploadProtocol())
                continue;
            if (!Ask(config, question, say))
                return ended();
            // Only the settings that were actually asked are handed to KeepStoredTexts.
            asked << SettingsTable::Find(question.setting);
        }
        const std::optional<bool> test = Confirm(QStringLiteral("Test the connection now?"), true);
        if (!test)
            return ended();
        if (*test)
            TestInTerminal(config, say);
        const std::optional<bool> store = Confirm(QStringLiteral("Store these settings?"), true);
        if (!store)
            return ended();
        // Declining to store is a complete answer, so it gives its own message rather than the
        // "ended" one.
        if (!*store) {
            say(QStringLiteral("Nothing was stored."));
            return 1;
        }
        SettingsTable::KeepStoredTexts(config, asked);
        config.Save();
        say(QStringLiteral("The settings are stored. An unattended run: nebulift FOLDER [HOURS "
                           "[PREFIX]]"));
        return 0;
    } catch (const UserError& error) {
        say(QStringLiteral("The settings were not stored: ") + error.text());
    }
    return 1;
}
