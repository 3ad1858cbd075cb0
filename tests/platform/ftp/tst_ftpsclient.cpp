// The FTP client layer against a real pyftpdlib server on loopback, over FTP with explicit
// TLS: the shared cases (FtpClientCases). Implicit TLS runs them in tst_ftpsimplicit; the
// certificate's verdict and a server that cannot do TLS are tst_ftpstrust's part.

#include "tests/platform/ftp/FtpClientCases.h"
#include "tests/support/TestMain.h"

class TestFtpsClient : public FtpClientCases
{
    Q_OBJECT

protected:
    QList<FtpProtocol> protocols() const override
    {
        return {FtpProtocol::FtpExplicitTls};
    }
};

NEBULIFT_TEST_CORE_MAIN(TestFtpsClient)
#include "tst_ftpsclient.moc"
