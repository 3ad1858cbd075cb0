// The FTP client layer against a real pyftpdlib server on loopback, over FTP with implicit
// TLS (TLS from the first byte): the shared cases (FtpClientCases), as tst_ftpsclient runs
// them over explicit TLS.

#include "tests/platform/ftp/FtpClientCases.h"
#include "tests/support/TestMain.h"

class TestFtpsImplicit : public FtpClientCases
{
    Q_OBJECT

protected:
    QList<FtpProtocol> protocols() const override
    {
        return {FtpProtocol::FtpImplicitTls};
    }
};

NEBULIFT_TEST_CORE_MAIN(TestFtpsImplicit)
#include "tst_ftpsimplicit.moc"
