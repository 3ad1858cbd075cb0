#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>

class QWidget;
class TRegistry;

// The one in-memory copy of all settings, kept under HKEY_CURRENT_USER\Software\Nebulift.
// Construction opens the key, creates missing values with their defaults and reads them all;
// destruction writes every member back. Members are assigned directly by the windows.
class TConfig
{
public:
    TConfig();
    // Writes every setting (see Save) unless Save already ran; a failure there is swallowed,
    // so callers that must hear about it call Save first.
    ~TConfig();
    TConfig(const TConfig&) = delete;
    TConfig& operator=(const TConfig&) = delete;

    // Writes every member to the registry in one replacement of the store, so that a crash or
    // another running copy never leaves a record mixed from two saves; throws UserError when
    // the values cannot be stored. A stored password that could not be decrypted is left as
    // it is unless a new one was entered.
    void Save();

    // Empty when the stored password was read; otherwise why it could not be decrypted (key
    // missing, key changed, ...). While it is set and no new password was entered, the
    // password is unknown, not empty: nobody may log in with it.
    const QString& PasswordProblem() const { return m_passwordProblem; }

    // The record that is alive now (there is at most one, owned by the main window), or null.
    // The folder dialogs reach it here to keep their positions.
    static TConfig* Current();

    // Moves `form` to its stored position (values "<objectName>Top"/"Left", created with 100).
    void LoadFormPos(QWidget* form);
    // Stores the current top and left of `form`.
    void SaveFormPos(QWidget* form);

    std::unique_ptr<TRegistry> Reg;
    QString KeyPath;
    qint32 Hours = 0;
    QString FtpServer;
    QString UserId;
    QString Password;
    QString LocalDir;
    QString HostDir;
    QString FileExt;
    QString PrefixZipFile;
    bool RecentFiles = false;
    bool DeleteZip = false;
    // Upload under a temporary name, renamed when complete (off for servers that cannot
    // rename), and how often a store that broke off is continued.
    bool RenameUploads = true;
    qint32 Retries = 3;
    // Archives beyond the classic ZIP limits (65,535 entries, 4 GiB) are written with Zip64
    // records instead of being refused. Off unless asked for: some older readers lack Zip64.
    bool AllowZip64 = false;

private:
    bool m_saved = false;
    QString m_passwordProblem;
};
