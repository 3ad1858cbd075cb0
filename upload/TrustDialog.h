#pragma once

#include "ui_TrustDialog.h"
#include "upload/PeerTrust.h"

#include <QDialog>

// Asks whether to trust a server's certificate or host key that nothing vouches for, showing
// everything it presented. Cancel, the default, connects nowhere; created for one question.
class TTrustForm : public QDialog, public Ui::TTrustForm
{
    Q_OBJECT

public:
    TTrustForm(QWidget* owner, const FtpPeerIdentity& identity);

    TrustAnswer Answer() const { return m_answer; }

    void TrustOnceButtonClick();
    void TrustAlwaysButtonClick();
    void CancelButtonClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    TrustAnswer m_answer = TrustAnswer::Cancel;
};

namespace PeerTrust {

// The question the window puts: the dialog above for an unknown identity, a warning box
// (with no way to accept) for a changed one. `owner` is the window it stands over.
TrustAnswer AskInWindow(QWidget* owner, const FtpPeerIdentity& identity);

} // namespace PeerTrust
