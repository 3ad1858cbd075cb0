#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

// The night log an archive can carry: one CSV row per file with the cards of its FITS header
// (empty for other files), its size and the SHA-256 of the file as it was on disk.
class NightLog
{
public:
    static QString entryName() { return QStringLiteral("night-log.csv"); }

    void clear() { m_rows.clear(); }
    bool isEmpty() const { return m_rows.isEmpty(); }
    // `cards` in FitsFrame::nightLogCardNames() order; an empty list for a file that is not FITS.
    void addRow(const QString& fileName, const QStringList& cards, qint64 bytes,
                const QByteArray& sha256Hex);
    // The header line and every row, as RFC 4180 CSV in UTF-8 with CRLF line ends.
    QByteArray csv() const;

    // One cell as CSV writes it: quoted where it holds a comma, a quote or a line break, and,
    // where text from a file's header or name would start a spreadsheet formula, opened with an
    // apostrophe so that a spreadsheet shows it as text instead of running it.
    static QByteArray cell(const QString& text);

private:
    QByteArray m_rows;
};

// SHA-256 of a stream of bytes, by OpenSSL (the CPU's SHA instructions where it has them).
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(const char* data, qint64 size);
    // The digest in lower-case hex; the stream ends here.
    QByteArray hex();
    // The digest of the file at `path`; empty when it cannot be read.
    static QByteArray ofFile(const QString& path);

private:
    struct Context;
    std::unique_ptr<Context> d;
};
