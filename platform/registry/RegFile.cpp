/*
 * Reads and writes regedit's text format. Parse decodes the bytes (UTF-16LE after its mark,
 * otherwise UTF-8 checked line by line) and checks the header. It then walks the lines: a
 * bracketed line selects or adds a key through Hive::findOrAdd, and each value line becomes a type
 * number and raw bytes, stored with Key::set together with its line. Serialize writes keys and
 * values in their stored order as quoted text, dword or hex, and falls back to hex whenever the
 * shorter form would not give back the same bytes.
 */
#include "platform/registry/RegFile.h"

#include "platform/error/UserError.h"

#include <QStringDecoder>
#include <QStringList>

namespace RegFile {

namespace {

bool IsControl(char16_t c)
{
    return c < 0x20 || c == 0x7f;
}

// The line number is counted from 1 and is included in the message for the user.
UserError ParseError(const QString& fileName, qsizetype line, const QString& why)
{
    return UserError(QStringLiteral("The settings file '%1' cannot be read (line %2: %3)")
                         .arg(fileName)
                         .arg(line)
                         .arg(why));
}

// Parses a quoted text starting at s[pos] == '"'; only \\ and \" are escapes, as in regedit's
// own files. Leaves pos after the closing quote.
bool ParseQuoted(const QString& s, qsizetype& pos, QString& out, QString& why)
{
    // pos comes in on the opening quote. For "a\"b" the result is a"b, and pos ends just past the
    // closing quote.
    out.clear();
    ++pos;
    while (pos < s.size()) {
        const QChar c = s.at(pos++);
        if (c == u'"')
            return true;
        if (c == u'\\') {
            // A backslash as the last character falls through to the "not closed" error.
            if (pos >= s.size()) {
                break;
            }
            const QChar e = s.at(pos++);
            if (e != u'\\' && e != u'"') {
                why = QStringLiteral("unknown escape \\%1").arg(e);
                return false;
            }
            out += e;
        } else {
            out += c;
        }
    }
    why = QStringLiteral("a quoted text is not closed");
    return false;
}

void SkipSpaces(const QString& s, qsizetype& pos)
{
    while (pos < s.size() && (s.at(pos) == u' ' || s.at(pos) == u'\t'))
        ++pos;
}

int HexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

bool ParseHexNumber(const QString& s, quint32 maxDigits, quint32& value)
{
    // Empty or overlong input is refused before any shift, so with maxDigits 8 the value never
    // overflows 32 bits: "ffffffff" gives 0xffffffff. Signs and "0x" are refused as non-digits.
    if (s.isEmpty() || quint32(s.size()) > maxDigits)
        return false;
    value = 0;
    for (const QChar c : s) {
        const int d = HexDigit(c);
        if (d < 0)
            return false;
        value = (value << 4) | quint32(d);
    }
    return true;
}

// The inverse of ParseQuoted: text a\b is written as "a\\b".
QString EscapeQuoted(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += u'"';
    for (const QChar c : text) {
        if (c == u'\\' || c == u'"')
            out += u'\\';
        out += c;
    }
    out += u'"';
    return out;
}

// Serialize writes text that fails this check as hex(1). Unpaired surrogates fail isValidUtf16.
bool FitsQuotedForm(const QString& text)
{
    if (!text.isValidUtf16())
        return false;
    for (const QChar c : text) {
        if (IsControl(c.unicode()))
            return false;
    }
    return true;
}

void AppendHex(QByteArray& out, const QByteArray& prefix, const QByteArray& data)
{
    // Wrapped like regedit's own exports: no line longer than 80 characters, each continued
    // line ending in a backslash after the comma.
    static const char digits[] = "0123456789abcdef";
    out += prefix;
    // The prefix counts toward the first line, so the 80-column limit applies there too.
    qsizetype lineLength = prefix.size();
    for (qsizetype i = 0; i < data.size(); ++i) {
        const auto b = static_cast<unsigned char>(data.at(i));
        const bool last = i + 1 == data.size();
        const qsizetype itemLength = last ? 2 : 3;
        // The +1 leaves room for the trailing backslash. At lineLength 77, a three-character item
        // would reach 81, so the line breaks first. The first byte never breaks, even after a long
        // prefix.
        if (i > 0 && lineLength + itemLength + 1 > 80) {
            // Continuation lines begin with two spaces, hence lineLength 2.
            out += "\\\n  ";
            lineLength = 2;
        }
        out += digits[b >> 4];
        out += digits[b & 15];
        if (!last)
            out += ',';
        lineLength += itemLength;
    }
    out += '\n';
}

QString DecodeText(const QByteArray& bytes, const QString& fileName)
{
    // UTF-16LE is taken only with its mark; without one the bytes are read as UTF-8. A UTF-16
    // error is reported at the first line, since that text is decoded as a whole.
    if (bytes.startsWith("\xff\xfe")) {
        auto decoder = QStringDecoder(QStringDecoder::Utf16LE, QStringDecoder::Flag::Stateless);
        QString text = decoder(bytes.mid(2));
        // An odd byte count would leave half a character, so it is refused along with decoding
        // errors.
        if (decoder.hasError() || (bytes.size() % 2) != 0)
            throw ParseError(fileName, 1, QStringLiteral("the text is not valid UTF-16"));
        return text;
    }
    const QByteArray body = bytes.startsWith("\xef\xbb\xbf") ? bytes.mid(3) : bytes;
    // Decoded line by line so that a bad byte is reported where it is; a file that is not
    // UTF-8 must not be read with replacement characters and then written back damaged.
    QString text;
    text.reserve(body.size());
    // Splitting on the '\n' byte never cuts a UTF-8 character, because that byte never occurs
    // inside a multibyte sequence.
    const QList<QByteArray> lines = body.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString line = decoder(lines.at(i));
        if (decoder.hasError())
            throw ParseError(fileName, i + 1, QStringLiteral("the text is not valid UTF-8"));
        // The newlines removed by split are restored, so Parse sees the same lines.
        if (i > 0)
            text += u'\n';
        text += line;
    }
    return text;
}

} // namespace

Value* Key::find(const QString& name)
{
    const auto it = m_index.constFind(name.toCaseFolded());
    // The index holds positions in values, which only grow through set. A returned pointer goes
    // stale after a later set, which may reallocate the vector.
    return it == m_index.constEnd() ? nullptr : &values[*it];
}

const Value* Key::find(const QString& name) const
{
    return const_cast<Key*>(this)->find(name);
}

Value& Key::set(const QString& name, quint32 type, const QByteArray& data)
{
    // An existing value keeps its first spelling of the name and its place; only type and data
    // change, and the caller sets line.
    if (Value* v = find(name)) {
        v->type = type;
        v->data = data;
        return *v;
    }
    // The new entry's position is the current size, the slot it is about to take.
    m_index.insert(name.toCaseFolded(), values.size());
    values.push_back(Value{name, type, data, 0});
    return values.back();
}

Key* Hive::find(const QString& path)
{
    const auto it = m_index.constFind(path.toCaseFolded());
    return it == m_index.constEnd() ? nullptr : &keys[*it];
}

const Key* Hive::find(const QString& path) const
{
    return const_cast<Hive*>(this)->find(path);
}

Key& Hive::findOrAdd(const QString& path)
{
    // As in Key::set, a path that is already present keeps its first spelling, and a repeated
    // section adds to the same key.
    if (Key* k = find(path))
        return *k;
    m_index.insert(path.toCaseFolded(), keys.size());
    keys.push_back(Key(path));
    return keys.back();
}

bool Hive::exists(const QString& path) const
{
    // A linear scan that, unlike find, also answers true for a path present only as the parent of
    // a deeper key. The added backslash stops "Soft" from matching "Software".
    const QString below = path + u'\\';
    for (const Key& k : keys) {
        if (k.path.compare(path, Qt::CaseInsensitive) == 0 ||
            k.path.startsWith(below, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Each UTF-16 unit is written low byte first, then two zero bytes: "Ab" gives 41 00 62 00 00 00.
QByteArray EncodeString(const QString& text)
{
    QByteArray data;
    data.reserve((text.size() + 1) * 2);
    for (const QChar c : text) {
        data += char(c.unicode() & 0xff);
        data += char(c.unicode() >> 8);
    }
    data += '\0';
    data += '\0';
    return data;
}

QString DecodeString(const QByteArray& data)
{
    QString text;
    text.reserve(data.size() / 2);
    // An odd trailing byte is ignored. Only one null is dropped, so data ending in two null
    // characters gives text ending in one.
    for (qsizetype i = 0; i + 1 < data.size(); i += 2) {
        text += QChar(char16_t(static_cast<unsigned char>(data.at(i)) |
                               (static_cast<unsigned char>(data.at(i + 1)) << 8)));
    }
    if (text.endsWith(QChar(u'\0')))
        text.chop(1);
    return text;
}

bool IsStorableName(const QString& name)
{
    return FitsQuotedForm(name);
}

Hive Parse(const QByteArray& bytes, const QString& fileName)
{
    const QString text = DecodeText(bytes, fileName);
    // Carriage returns are stripped, so files with Windows line ends parse the same way.
    QStringList lines = text.split(u'\n');
    for (QString& line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
    }

    Hive hive;
    // A file of only whitespace is an empty hive and needs no header.
    if (text.trimmed().isEmpty())
        return hive;
    if (lines.first().trimmed() != QLatin1String(Header)) {
        throw ParseError(fileName, 1,
                         QStringLiteral("the first line is not \"%1\"").arg(QLatin1String(Header)));
    }

    Key* current = nullptr;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype lineNo = i + 1;
        const QString& line = lines.at(i);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u';'))
            continue;
        auto fail = [&](const QString& why) { return ParseError(fileName, lineNo, why); };

        if (trimmed.startsWith(u'[')) {
            // The size test refuses "[]", which has no path between the brackets.
            if (!trimmed.endsWith(u']') || trimmed.size() < 3)
                throw fail(QStringLiteral("a key name is not closed with ]"));
            const QString path = trimmed.mid(1, trimmed.size() - 2);
            if (path.startsWith(u'-'))
                throw fail(QStringLiteral("deleting keys is not supported in this file"));
            current = &hive.findOrAdd(path);
            continue;
        }
        if (!trimmed.startsWith(u'"') && !trimmed.startsWith(u'@'))
            throw fail(QStringLiteral("unexpected text"));
        if (!current)
            throw fail(QStringLiteral("a value comes before any key"));

        // The first non-blank character is found in the untrimmed line, so a quoted name is read
        // exactly as written.
        qsizetype pos = line.indexOf(trimmed.at(0));
        QString name;
        QString why;
        // "@" is the key's default value and keeps an empty name.
        if (line.at(pos) == u'@') {
            ++pos;
        } else if (!ParseQuoted(line, pos, name, why)) {
            throw fail(why);
        }
        SkipSpaces(line, pos);
        if (pos >= line.size() || line.at(pos) != u'=')
            throw fail(QStringLiteral("= expected after the value name"));
        ++pos;
        SkipSpaces(line, pos);
        const QString rest = line.mid(pos);

        if (rest.startsWith(u'"')) {
            QString value;
            qsizetype p = 0;
            if (!ParseQuoted(rest, p, value, why))
                throw fail(why);
            // Only blanks may follow the closing quote of the data.
            if (!rest.mid(p).trimmed().isEmpty())
                throw fail(QStringLiteral("unexpected text after the quoted value"));
            current->set(name, RegSz, EncodeString(value)).line = int(lineNo);
        } else if (rest.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
            quint32 number = 0;
            // mid(6) skips "dword:". The number is stored low byte first: dword:00000102 gives 02
            // 01 00 00.
            if (!ParseHexNumber(rest.mid(6).trimmed(), 8, number))
                throw fail(QStringLiteral("a dword needs one to eight hexadecimal digits"));
            QByteArray data(4, '\0');
            for (int b = 0; b < 4; ++b)
                data[b] = char((number >> (8 * b)) & 0xff);
            current->set(name, RegDword, data).line = int(lineNo);
        } else if (rest.startsWith(QLatin1String("hex"), Qt::CaseInsensitive)) {
            quint32 type = RegBinary;
            // The first colon ends the kind: "hex(2):41,00" gives the kind "hex(2)" and type 2.
            qsizetype colon = rest.indexOf(u':');
            if (colon < 0)
                throw fail(QStringLiteral("hex data without a colon"));
            const QString kind = rest.left(colon);
            if (kind.compare(QLatin1String("hex"), Qt::CaseInsensitive) != 0) {
                // Here kind starts with "hex" and is longer, so at(3) exists. mid(4, size - 5)
                // takes what lies between the parentheses.
                if (!kind.endsWith(u')') || kind.at(3) != u'(' ||
                    !ParseHexNumber(kind.mid(4, kind.size() - 5), 8, type))
                    throw fail(QStringLiteral("unknown value type %1").arg(kind));
            }
            // Byte lists may go on over continuation lines that end in a backslash.
            QString list = rest.mid(colon + 1).trimmed();
            // Continuation lines are consumed by advancing i, so the outer loop resumes after
            // them, and the value keeps its first line number.
            while (list.endsWith(u'\\')) {
                list.chop(1);
                // A continued value never goes on with a blank line: that is a cut file.
                if (++i >= lines.size() || lines.at(i).trimmed().isEmpty())
                    throw fail(QStringLiteral("the value breaks off after a continuation"));
                list += lines.at(i).trimmed();
            }
            const QStringList items = list.split(u',');
            QByteArray data;
            data.reserve(items.size());
            for (qsizetype k = 0; k < items.size(); ++k) {
                const QString item = items.at(k).trimmed();
                // Only the last item may be empty: "hex:" gives no bytes and "01,02," gives two,
                // while "01,,02" is refused.
                if (item.isEmpty() && k + 1 == items.size())
                    break; // a trailing comma, or no data at all
                quint32 byte = 0;
                // Exactly two digits are required: "1" and "001" are refused.
                if (item.size() != 2 || !ParseHexNumber(item, 2, byte))
                    throw fail(QStringLiteral("\"%1\" is not a hexadecimal byte").arg(item));
                data += char(byte);
            }
            current->set(name, type, data).line = int(lineNo);
        } else if (rest.trimmed() == QLatin1String("-")) {
            throw fail(QStringLiteral("deleting values is not supported in this file"));
        } else {
            throw fail(QStringLiteral("unknown value type"));
        }
    }
    return hive;
}

QByteArray Serialize(const Hive& hive)
{
    QByteArray out = QByteArray(Header) + "\n";
    for (const Key& key : hive.keys) {
        // Key paths are written as they are, without escaping.
        out += "\n[" + key.path.toUtf8() + "]\n";
        for (const Value& v : key.values) {
            const QByteArray name =
                v.name.isEmpty() ? QByteArray("@") : EscapeQuoted(v.name).toUtf8();
            if (v.type == RegSz) {
                const QString text = DecodeString(v.data);
                // The quoted form is used only if it reads back to the same bytes. Data with no
                // terminating null, an odd length or extra nulls fails this test and is written as
                // hex(1).
                if (FitsQuotedForm(text) && EncodeString(text) == v.data) {
                    out += name + '=' + EscapeQuoted(text).toUtf8() + '\n';
                    continue;
                }
            } else if (v.type == RegDword && v.data.size() == 4) {
                quint32 number = 0;
                // The bytes are put back together low byte first, then written as lowercase hex
                // padded to eight digits.
                for (int b = 3; b >= 0; --b)
                    number = (number << 8) | static_cast<unsigned char>(v.data.at(b));
                out +=
                    name + "=dword:" + QByteArray::number(number, 16).rightJustified(8, '0') + '\n';
                continue;
            }
            // The type number is written in hex: type 2 gives "hex(2):", and an unquotable REG_SZ
            // gives "hex(1):".
            const QByteArray kind = v.type == RegBinary
                                        ? QByteArray("hex:")
                                        : "hex(" + QByteArray::number(v.type, 16) + "):";
            AppendHex(out, name + '=' + kind, v.data);
        }
    }
    return out;
}

} // namespace RegFile
