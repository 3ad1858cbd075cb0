#include "dbcontrols/ConnectionString.h"

#include <QRegularExpression>

namespace ConnectionString {

namespace {

bool IsQuote(QChar c)
{
    return c == u'"' || c == u'\'';
}

// Where the value that starts at `start` ends: at the next ";" or the end of the text; a
// value starting with a quote runs to its closing quote (a doubled quote stands for one).
qsizetype ValueEnd(const QString& text, qsizetype start)
{
    if (start < text.size() && IsQuote(text[start])) {
        const QChar quote = text[start];
        qsizetype i = start + 1;
        while (i < text.size()) {
            if (text[i] == quote) {
                if (i + 1 < text.size() && text[i + 1] == quote) {
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            ++i;
        }
        const qsizetype semicolon = text.indexOf(u';', i);
        return semicolon < 0 ? text.size() : semicolon;
    }
    const qsizetype semicolon = text.indexOf(u';', start);
    return semicolon < 0 ? text.size() : semicolon;
}

QString Unquote(const QString& value)
{
    if (value.size() >= 2 && IsQuote(value[0])) {
        const QChar quote = value[0];
        const qsizetype close = value.lastIndexOf(quote);
        if (close > 0) {
            QString inner = value.mid(1, close - 1);
            return inner.replace(QString(2, quote), QString(quote));
        }
    }
    return value;
}

QString Quoted(const QString& value)
{
    if (!value.contains(u';') && !(value.size() > 0 && IsQuote(value[0])))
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
    const qsizetype found = text.indexOf(key, 0, Qt::CaseInsensitive);
    if (key.isEmpty() || found < 0)
        return text;
    const QString head = text.left(found + key.size());
    // The old value ends at the ";" that closes the entry (not one inside its quotes).
    qsizetype end;
    const qsizetype equals = text.indexOf(u'=', found + key.size());
    const qsizetype semicolon = text.indexOf(u';', found);
    if (equals >= 0 && (semicolon < 0 || equals < semicolon))
        end = ValueEnd(text, equals + 1);
    else
        end = semicolon < 0 ? text.size() : semicolon;
    const QString rest = end < text.size() ? text.mid(end + 1) : QString();
    return head + u'=' + Quoted(value) + u';' + rest;
}

QString Value(const QString& text, const QString& key)
{
    const qsizetype found = text.indexOf(key, 0, Qt::CaseInsensitive);
    if (key.isEmpty() || found < 0)
        return {};
    const qsizetype equals = text.indexOf(u'=', found + key.size());
    if (equals < 0)
        return {};
    const qsizetype start = equals + 1;
    return Unquote(text.mid(start, ValueEnd(text, start) - start));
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
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype semicolon = text.indexOf(u';', at);
        const qsizetype equals = text.indexOf(u'=', at);
        if (equals < 0 || (semicolon >= 0 && semicolon < equals)) {
            if (semicolon < 0)
                break;
            at = semicolon + 1; // an entry without "=" says nothing
            continue;
        }
        const qsizetype end = ValueEnd(text, equals + 1);
        const QString key = text.mid(at, equals - at).trimmed().toLower();
        if (!entries.contains(key))
            entries.insert(key, Unquote(text.mid(equals + 1, end - equals - 1)));
        at = end + 1;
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
