#pragma once

#include "platform/ftp/CurlConnection.h"
#include "platform/ftp/FtpTransport.h"

#include <QString>

// How an FTP request ends when it does not succeed: the limits that stop a store, and the
// message for what libcurl, the server or the certificate check said.
namespace CurlFailure {

// libcurl's thread. During a store every wait is timed here, from the last sign of life,
// and libcurl's own limits are set well behind ours: one deadline decides, and the message
// says where the store stood. True when the request is to end; `t.abortReason` says why.
bool overLimit(CurlTransfer& t, const FtpSettings& settings);

// Throws the failure of a request that ended with libcurl's `code` (FtpPeerNotTrusted,
// FtpTransferBroken or UserError). `opened`: a connection had been made.
[[noreturn]] void raise(const CurlConnection& connection, const FtpSettings& settings, int code,
                        const QString& step, const CurlTransfer& t, bool opened);

} // namespace CurlFailure
