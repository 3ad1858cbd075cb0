#include "dbcontrols/ConnectionString.h"

#include <QRegularExpression>

namespace ConnectionString {

namespace {

bool IsQuote(QChar c)
{
    return c == u'"' || c == u'\'';
}

// One "key=value" entry of a connection string, with where its parts lie in the text.
struct Entry
{
    QString key;          // trimmed, letter case as written
    QString value;        // unquoted
    qsizetype keyEnd = 0; // just past the key's last character
    qsizetype end = 0;    // the ";" that closes the entry, or the end of the text
};

// A quoted value starting at `open`: where its closing quote is (the text's end when it has
// none) and, in `value`, its text with each doubled quote read as one.
qsizetype QuotedEnd(const QString& text, qsizetype open, QString* value)
{
    const QChar quote = text[open];
    qsizetype i = open + 1;
    for (; i < text.size(); ++i) {
        if (text[i] != quote) {
            value->append(text[i]);
        } else if (i + 1 < text.size() && text[i + 1] == quote) {
            value->append(quote);
            ++i;
        } else {
            break;
        }
    }
    return i;
}

qsizetype NextSemicolon(const QString& text, qsizetype from)
{
    const qsizetype semicolon = text.indexOf(u';', from);
    return semicolon < 0 ? text.size() : semicolon;
}

// The value that starts right after an entry's "=": up to the next ";", as written, or, when
// its first non-blank character is a quote, the quoted text, which may hold ";" and "=". A
// quote left open runs to the end of the text, so that what follows it can never be read as
// entries of their own.
qsizetype ReadValue(const QString& text, qsizetype start, QString* value)
{
    qsizetype first = start;
    while (first < text.size() && text[first].isSpace())
        ++first;
    if (first < text.size() && IsQuote(text[first])) {
        const qsizetype close = QuotedEnd(text, first, value);
        return close < text.size() ? NextSemicolon(text, close) : text.size();
    }
    const qsizetype end = NextSemicolon(text, start);
    *value = text.mid(start, end - start);
    return end;
}

// Every entry of `text`, in order. Keys are read only at the start of an entry, never inside a
// value; an entry without "=" has an empty value, an empty entry is skipped.
QList<Entry> Parse(const QString& text)
{
    QList<Entry> entries;
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype semicolon = NextSemicolon(text, at);
        const qsizetype equals = text.indexOf(u'=', at);
        Entry entry;
        const bool hasValue = equals >= 0 && equals < semicolon;
        const QString rawKey = text.mid(at, (hasValue ? equals : semicolon) - at);
        entry.key = rawKey.trimmed();
        entry.keyEnd = at + rawKey.size();
        while (entry.keyEnd > at && text[entry.keyEnd - 1].isSpace())
            --entry.keyEnd;
        entry.end = hasValue ? ReadValue(text, equals + 1, &entry.value) : semicolon;
        if (!entry.key.isEmpty())
            entries.append(entry);
        at = entry.end + 1;
    }
    return entries;
}

const Entry* Find(const QList<Entry>& entries, const QString& key)
{
    const QString wanted = key.trimmed();
    for (const Entry& entry : entries)
        if (entry.key.compare(wanted, Qt::CaseInsensitive) == 0)
            return &entry;
    return nullptr;
}

// A value as it must be written to read back the same: in double quotes, with the quotes inside
// doubled, when it holds a separator, a quote or blanks at either end.
QString Quoted(const QString& value)
{
    static const QRegularExpression special(QStringLiteral("[;=\"']|^\\s|\\s$"));
    if (!special.match(value).hasMatch())
        return value;
    QString inner = value;
    inner.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + inner + u'"';
}

bool IsTrue(const QString& value)
{
    const QString v = value.trimmed().toLower();
    return v == u"true" || v == u"yes" || v == u"1";
}

// A value that can go into libpq's option text as it is.
bool IsPlainOption(const QString& value)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._-]{1,63}$"));
    return plain.match(value).hasMatch();
}

} // namespace

QStringList RegistryValueNames()
{
    return {QStringLiteral("Provider"),
            QStringLiteral("Persist Security Info"),
            QStringLiteral("Initial Catalog"),
            QStringLiteral("Data Source"),
            QStringLiteral("Use Procedure for Prepare"),
            QStringLiteral("Auto Translate"),
            QStringLiteral("Packet Size"),
            QStringLiteral("Workstation ID"),
            QStringLiteral("Use Encryption for Data"),
            QStringLiteral("Tag with column collation when possible")};
}

QString FromRegistryValues(const std::function<QString(const QString&)>& valueOf)
{
    const QStringList keys{QStringLiteral("Provider"),
                           QStringLiteral("Password"),
                           QStringLiteral("Persist Security Info"),
                           QStringLiteral("User ID"),
                           QStringLiteral("Initial Catalog"),
                           QStringLiteral("Data Source"),
                           QStringLiteral("Use Procedure for Prepare"),
                           QStringLiteral("Auto Translate"),
                           QStringLiteral("Packet Size"),
                           QStringLiteral("Workstation ID"),
                           QStringLiteral("Use Encryption for Data"),
                           QStringLiteral("Tag with column collation when possible")};
    QStringList entries;
    for (const QString& key : keys) {
        // The registry holds no credentials: user and password start empty.
        const bool credential = key == u"Password" || key == u"User ID";
        entries.append(key + u'=' + (credential ? QString() : valueOf(key)));
    }
    return entries.join(u';');
}

QString Replace(const QString& text, const QString& key, const QString& value)
{
    const QList<Entry> entries = Parse(text);
    const Entry* entry = Find(entries, key);
    if (key.trimmed().isEmpty() || !entry)
        return text;
    const QString rest = entry->end < text.size() ? text.mid(entry->end + 1) : QString();
    return text.left(entry->keyEnd) + u'=' + Quoted(value) + u';' + rest;
}

QString Value(const QString& text, const QString& key)
{
    const QList<Entry> entries = Parse(text);
    const Entry* entry = Find(entries, key);
    return entry ? entry->value : QString();
}

CredentialLine ParseCredentialLine(const QString& line, QString* rest)
{
    if (line.left(10).compare(u"user name=", Qt::CaseInsensitive) == 0) {
        *rest = line.mid(10);
        return CredentialLine::UserName;
    }
    if (line.left(9).compare(u"password=", Qt::CaseInsensitive) == 0) {
        *rest = line.mid(9);
        return CredentialLine::Password;
    }
    rest->clear();
    return CredentialLine::Other;
}

QtConnection ToQt(const QString& text, const QString& defaultDatabase)
{
    // Every entry, by lower-case key; the first occurrence of a key counts.
    QHash<QString, QString> entries;
    for (const Entry& entry : Parse(text)) {
        const QString key = entry.key.toLower();
        if (!entries.contains(key))
            entries.insert(key, entry.value);
    }

    QtConnection result;
    result.provider = entries.value(QStringLiteral("provider")).trimmed();
    result.params.UserName = entries.value(QStringLiteral("user id"));
    result.params.Password = entries.value(QStringLiteral("password"));
    const QString source = entries.value(QStringLiteral("data source")).trimmed();
    const bool sqlite = result.provider.compare(u"QSQLITE", Qt::CaseInsensitive) == 0;
    if (sqlite) {
        result.params.Database = source;
    } else {
        static const QRegularExpression hostPort(
            QStringLiteral("^(?:\\[([^\\]]*)\\]|([^:,\\[\\]]*))(?:[:,](\\d{1,5}))?$"));
        const auto match = hostPort.match(source);
        if (match.hasMatch()) {
            result.params.HostName =
                match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
            if (match.hasCaptured(3) && !match.captured(3).isEmpty())
                result.params.Port = match.captured(3).toInt();
        } else {
            result.params.HostName = source;
        }
        result.params.Database = defaultDatabase.isEmpty()
                                     ? entries.value(QStringLiteral("initial catalog")).trimmed()
                                     : defaultDatabase;
    }
    if (result.provider.compare(u"QPSQL", Qt::CaseInsensitive) == 0) {
        QStringList options;
        if (IsTrue(entries.value(QStringLiteral("use encryption for data"))))
            options.append(QStringLiteral("sslmode=require"));
        const QString workstation = entries.value(QStringLiteral("workstation id")).trimmed();
        if (IsPlainOption(workstation))
            options.append(QStringLiteral("application_name=") + workstation);
        const QString timeout = entries.value(QStringLiteral("connect timeout")).trimmed();
        bool ok = false;
        const int seconds = timeout.toInt(&ok);
        if (ok && seconds > 0)
            options.append(QStringLiteral("connect_timeout=%1").arg(seconds));
        result.params.Options = options.join(u';');
    }
    return result;
}

} // namespace ConnectionString
