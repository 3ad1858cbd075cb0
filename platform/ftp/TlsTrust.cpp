#include "platform/ftp/TlsTrust.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <ctime>
#include <memory>

namespace {

QString nameText(const X509_NAME* name)
{
    if (name == nullptr)
        return {};
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio)
        return {};
    // "CN=ftp.example.org,O=Example" in the order the certificate has it, UTF-8 as it is.
    X509_NAME_print_ex(bio.get(), name, 0,
                       XN_FLAG_RFC2253 & ~XN_FLAG_DN_REV & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return QString::fromUtf8(data, qsizetype(n));
}

QDateTime timeOf(const ASN1_TIME* time)
{
    std::tm tm{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1)
        return {};
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                     QTime(tm.tm_hour, tm.tm_min, tm.tm_sec), Qt::UTC);
}

QString reasonOf(int error)
{
    switch (error) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return QStringLiteral("self-signed certificate");
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return QStringLiteral("host name mismatch");
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return QStringLiteral("expired");
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return QStringLiteral("not yet valid");
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return QStringLiteral("issuer not in the system's CA store");
    default:
        return QString::fromUtf8(X509_verify_cert_error_string(error));
    }
}

} // namespace

void TlsTrust::reset(const QString& server, const QString& host, const QStringList& trusted)
{
    m_server = server;
    m_host = host;
    m_trusted = trusted;
    m_refused = false;
    m_identity = FtpPeerIdentity();
}

QString TlsTrust::fingerprint(const QByteArray& der)
{
    return QStringLiteral("SHA256:") +
           QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::OmitTrailingEquals));
}

// libcurl's thread, once per handshake (control and data connections alike; a data
// connection that resumes the control connection's session has nothing to verify).
CURLcode TlsTrust::onSslContext(CURL*, void* sslContext, void* self)
{
    auto* trust = static_cast<TlsTrust*>(self);
    auto* context = static_cast<SSL_CTX*>(sslContext);
    // The system's CA store (OpenSSL's default locations, which SSL_CERT_FILE and
    // SSL_CERT_DIR may point elsewhere) on top of whatever libcurl loaded.
    SSL_CTX_set_default_verify_paths(context);
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context);
    const QByteArray host = trust->m_host.toUtf8();
    in6_addr address{};
    const bool isAddress = inet_pton(AF_INET, host.constData(), &address) == 1 ||
                           inet_pton(AF_INET6, host.constData(), &address) == 1;
    if (!isAddress) {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, host.constData(), size_t(host.size()));
    } else {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.constData());
    }
    // Our verdict ends the handshake: with SSL_VERIFY_NONE OpenSSL would go on whatever the
    // verification said.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(context, &TlsTrust::verify, trust);
    return CURLE_OK;
}

int TlsTrust::verify(X509_STORE_CTX* store, void* self)
{
    auto* trust = static_cast<TlsTrust*>(self);
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (leaf == nullptr)
        return 0;
    if (X509_verify_cert(store) == 1)
        return 1; // the CA store vouches for it, host name included

    const int error = X509_STORE_CTX_get_error(store);
    const int length = i2d_X509(leaf, nullptr);
    QByteArray der(qMax(length, 0), Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    if (length <= 0 || i2d_X509(leaf, &out) != length)
        return 0;
    const QString presented = fingerprint(der);
    if (trust->m_trusted.contains(presented)) {
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }

    FtpPeerIdentity& id = trust->m_identity;
    id.kind = FtpPeerIdentity::Kind::Certificate;
    // Another certificate was trusted for this server before: this one replaces it
    // without the CA store's word, which is what a man in the middle looks like.
    id.problem = trust->m_trusted.isEmpty() ? FtpPeerIdentity::Problem::Unknown
                                            : FtpPeerIdentity::Problem::Changed;
    id.server = trust->m_server;
    id.fingerprint = presented;
    id.trustedFingerprint = trust->m_trusted.value(0);
    id.reason = reasonOf(error);
    id.subject = nameText(X509_get_subject_name(leaf));
    id.issuer = nameText(X509_get_issuer_name(leaf));
    id.validFrom = timeOf(X509_get0_notBefore(leaf));
    id.validUntil = timeOf(X509_get0_notAfter(leaf));
    trust->m_refused = true;
    return 0;
}
