/*
 * Asks the user whether to trust a server identity that nothing vouches for. The form fills its
 * labels from the identity, and each button stores its answer before closing. AskInWindow refuses
 * changed identities with a warning and never shows them the form.
 */
#include "upload/TrustDialog.h"

#include "controls/Feedback.h"
#include "platform/window/FormPlacement.h"

TTrustForm::TTrustForm(QWidget* owner, const FtpPeerIdentity& identity) : QDialog(owner)
{
    setupUi(this);
    HeadLabel->setText(
        QStringLiteral("Nebulift cannot confirm that server %1 is the one it claims to be. "
                       "Nothing has been sent to it yet.")
            .arg(identity.server));
    DetailsLabel->setText(PeerTrust::Describe(identity));
    connect(TrustOnceButton, &QPushButton::clicked, this, &TTrustForm::TrustOnceButtonClick);
    connect(TrustAlwaysButton, &QPushButton::clicked, this, &TTrustForm::TrustAlwaysButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &TTrustForm::CancelButtonClick);
    // Focus starts on Cancel, matching the answer the form holds until a button is pressed.
    CancelButton->setFocus();
}

void TTrustForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Over the window whose connection asks, on its screen.
    FormPlacement::CentreOverOwner(this);
}

void TTrustForm::TrustOnceButtonClick()
{
    m_answer = TrustAnswer::Once;
    // Once and Always both accept; callers tell them apart through Answer(), not exec's result.
    accept();
}

void TTrustForm::TrustAlwaysButtonClick()
{
    m_answer = TrustAnswer::Always;
    accept();
}

void TTrustForm::CancelButtonClick()
{
    m_answer = TrustAnswer::Cancel;
    reject();
}

namespace PeerTrust {

TrustAnswer AskInWindow(QWidget* owner, const FtpPeerIdentity& identity)
{
    if (identity.problem == FtpPeerIdentity::Problem::Changed) {
        Feedback::ShowMessage(owner, ChangedWarning(identity),
                              QStringLiteral("Server identity changed"), QMessageBox::Warning);
        return TrustAnswer::Cancel;
    }
    TTrustForm form(owner, identity);
    // The exec result is ignored: Escape or the title-bar close leave m_answer at Cancel.
    form.exec();
    return form.Answer();
}

} // namespace PeerTrust
