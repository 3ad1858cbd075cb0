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

// Rewrites the entry of the first case-insensitive occurrence of `key` in `text` with `value`;
// returns `text` unchanged when the key does not occur. The entry keeps the key's letter case
// and ends in ";". A value that holds a ";" (or starts with a quote) is written in double
// quotes, doubling the quotes inside, so that it cannot end the entry early and smuggle in
// another keyword.
QString Replace(const QString& text, const QString& key, const QString& value);

// The value of the first case-insensitive occurrence of `key`: from the "=" after it to the
// next ";" (or the end), untrimmed; a value in quotes is returned without them. Empty when the
// key does not occur.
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
