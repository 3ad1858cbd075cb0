#pragma once

#include "data/Database.h"

#include <QString>
#include <QStringList>
#include <functional>

// Connection strings in the OLE DB keyword form ("Provider=QPSQL;Data Source=host:5432;...")
// and what the connection component does with them.
namespace ConnectionString {

// The ten registry values a connection is rebuilt from, in the order they are read.
QStringList RegistryValueNames();

// The connection string built from the registry: twelve entries, "Provider", an empty
// "Password", "Persist Security Info", an empty "User ID", then "Initial Catalog", "Data Source",
// "Use Procedure for Prepare", "Auto Translate", "Packet Size", "Workstation ID", "Use Encryption
// for Data" and "Tag with column collation when possible", each "key=value", joined by ";".
// `valueOf` gives a registry value by name (empty when missing); values are copied as they are.
QString FromRegistryValues(const std::function<QString(const QString&)>& valueOf);

// The grammar both functions below read: entries separated by ";", each "key=value". A key is
// matched only at the start of an entry, case-insensitively and without its surrounding blanks,
// so that no value, quoted or not, can pose as another entry. A value whose first non-blank
// character is " or ' runs to the matching closing quote, with a doubled quote standing for one,
// and may hold ";" and "="; any other value runs to the next ";" and is taken as written.

// Rewrites the first entry whose key is `key` with `value`; returns `text` unchanged when no
// entry has that key. The entry keeps the key's letter case and ends in ";". A value that holds
// ";", "=", a quote or blanks at either end is written in double quotes, doubling the quotes
// inside, so that Value reads it back exactly and it can never end the entry early.
QString Replace(const QString& text, const QString& key, const QString& value);

// The value of the first entry whose key is `key`, without its quotes; untrimmed when it is
// not quoted. Empty when no entry has that key.
QString Value(const QString& text, const QString& key);

// A line of the component's credential list.
enum class CredentialLine
{
    UserName, // "user name=" + user name
    Password, // "password=" + password
    Other,    // ignored
};
// Which kind `line` is (prefixes compared case-insensitively); `rest` gets what follows the
// prefix.
CredentialLine ParseCredentialLine(const QString& line, QString* rest);

// What a Qt SQL connection is opened with.
struct QtConnection
{
    QString provider; // as written in the string
    TConnectionParams params;
};

// Maps a connection string onto Qt SQL: "Provider" is the Qt driver name (QPSQL, QSQLITE,
// QODBC, ...), "Data Source" is host[:port] for a server ("[::1]:5432" for IPv6; "host,port"
// also accepted) or the database file for QSQLITE, "Initial Catalog" the server's database
// (`defaultDatabase`, when set, takes its place), "User ID" and "Password" the credentials.
// For QPSQL, "Use Encryption for Data" true asks for TLS (sslmode=require), "Workstation ID"
// names the client (application_name) and "Connect Timeout" limits the wait (seconds). Every
// other keyword is ignored.
QtConnection ToQt(const QString& text, const QString& defaultDatabase = {});

} // namespace ConnectionString
