#pragma once

#include "platform/ftp/FtpTypes.h"

#include <QString>
#include <QStringList>
#include <curl/curl.h>

// Decides during each TLS handshake whether the server's certificate is trusted, before
// a single command (USER, PASS) goes over the connection:
//   - a certificate the system's CA store accepts for the host name is trusted;
//   - otherwise only one whose fingerprint the user trusted (pinned or trusted once);
//   - otherwise the handshake is broken off and identity() says what was presented:
//     Changed when the user trusted another certificate for this server, Unknown when
//     nothing was trusted for it.
// libcurl's own checks are switched off for this: they would decide after the handshake,
// and could not tell a trusted self-signed certificate from an unknown one.
class TlsTrust
{
public:
    // Before each request: the server as shown in messages ("host:port"), the host name
    // or address the certificate must name, and the user's fingerprints.
    void reset(const QString& server, const QString& host, const QStringList& trusted);

    // Installed with CURLOPT_SSL_CTX_FUNCTION, CURLOPT_SSL_CTX_DATA pointing at this.
    static CURLcode onSslContext(CURL* easy, void* sslContext, void* self);

    // The handshake was broken off because the certificate is not trusted.
    bool refused() const { return m_refused; }
    const FtpPeerIdentity& identity() const { return m_identity; }

    // "SHA256:<base64 without padding>" of DER bytes, as OpenSSH prints key fingerprints.
    static QString fingerprint(const QByteArray& der);

private:
    static int verify(struct x509_store_ctx_st* store, void* self);

    QString m_server;
    QString m_host;
    QStringList m_trusted;
    bool m_refused = false;
    FtpPeerIdentity m_identity;
};
