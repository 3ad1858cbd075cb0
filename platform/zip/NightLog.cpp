/*
 * Builds the night log's CSV rows in m_rows, escaping each cell, and computes SHA-256 through
 * OpenSSL's EVP calls, either streamed or over a whole file. addRow and csv both walk
 * nightLogCardNames(), so the header and every row have the same columns.
 */
#include "platform/zip/NightLog.h"

#include "platform/fileattr/FileAttributes.h"
#include "platform/zip/FitsFrame.h"

#include <QRegularExpression>

#include <openssl/evp.h>

#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool looksLikeNumber(const QString& text)
{
    // Accepts plain and exponent forms, including the D exponent, so "-3.5" or "+1.2D-3" stay
    // unchanged while "-x" is treated as text.
    static const QRegularExpression number(
        QStringLiteral("^[-+]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([EeDd][-+]?[0-9]+)?$"));
    return number.match(text).hasMatch();
}

} // namespace

QByteArray NightLog::cell(const QString& text)
{
    QString value = text;
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    // The apostrophe goes in first, so quoting then covers it: "=SUM(A1)" becomes "'=SUM(A1)",
    // while "a,b" becomes "\"a,b\"".
    if (!value.isEmpty() && formulaStarts.contains(value.front()) && !looksLikeNumber(value))
        value.prepend(QLatin1Char('\''));
    QByteArray bytes = value.toUtf8();
    if (bytes.contains(',') || bytes.contains('"') || bytes.contains('\n') || bytes.contains('\r'))
        bytes = '"' + bytes.replace("\"", "\"\"") + '"';
    return bytes;
}

void NightLog::addRow(const QString& fileName, const QStringList& cards, qint64 bytes,
                      const QByteArray& sha256Hex)
{
    QByteArray row = cell(fileName);
    for (qsizetype i = 0; i < FitsFrame::nightLogCardNames().size(); ++i)
        row += ',' + (i < cards.size() ? cell(cards[i]) : QByteArray());
    row += ',' + QByteArray::number(bytes) + ',' + sha256Hex + "\r\n";
    m_rows += row;
}

QByteArray NightLog::csv() const
{
    QByteArray header = "file";
    for (const QString& name : FitsFrame::nightLogCardNames())
        header += ',' + name.toLatin1();
    header += ",bytes,SHA-256\r\n";
    return header + m_rows;
}

struct Sha256::Context
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : d(std::make_unique<Context>())
{
    EVP_DigestInit_ex(d->context, EVP_sha256(), nullptr);
}

Sha256::~Sha256() = default;

void Sha256::add(const char* data, qint64 size)
{
    EVP_DigestUpdate(d->context, data, size_t(size));
}

QByteArray Sha256::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // This finalizes the context, so the object cannot take more data afterwards; SHA-256 gives 32
    // bytes, which is 64 hex characters.
    EVP_DigestFinal_ex(d->context, digest, &length);
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
}

QByteArray Sha256::ofFile(const QString& path)
{
    const int fd = ::open(EncodeFileName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    Sha256 sum;
    std::vector<char> buffer(std::size_t(1) << 20);
    ssize_t n = 0;
    // The file is read 1 MiB at a time, so memory stays fixed whatever the file size.
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
        sum.add(buffer.data(), n);
    ::close(fd);
    // A read error leaves n negative and yields an empty result instead of a digest of part of the
    // file.
    return n < 0 ? QByteArray() : sum.hex();
}
