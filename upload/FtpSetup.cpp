#include "upload/FtpSetup.h"

#include "platform/error/UserError.h"
#include "platform/ftp/FtpClient.h"
#include "platform/window/FormPlacement.h"
#include "settings/Config.h"
#include "upload/PeerTrust.h"
#include "upload/TrustDialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLayout>
#include <QScopeGuard>

TFtpSetupForm::TFtpSetupForm(QWidget* owner) : QDialog(owner)
{
    setupUi(this);
    connect(ServerEdit, &QLineEdit::textChanged, this, &TFtpSetupForm::ServerEditChange);
    connect(UserIdEdit, &QLineEdit::textChanged, this, &TFtpSetupForm::UserIdEditChange);
    connect(PasswordEdit, &QLineEdit::textChanged, this, &TFtpSetupForm::PasswordEditChange);
    connect(ServerDirEdit, &QLineEdit::textChanged, this, &TFtpSetupForm::ServerDirEditChange);
    connect(CBProtocol, &QComboBox::currentIndexChanged, this, &TFtpSetupForm::CBProtocolChange);
    connect(CBPassiveMode, &QCheckBox::toggled, this, &TFtpSetupForm::CBPassiveModeClick);
    connect(KeyFileEdit, &QLineEdit::textChanged, this, &TFtpSetupForm::KeyFileEditChange);
    connect(PassphraseEdit, &QLineEdit::textChanged, this, &TFtpSetupForm::PassphraseEditChange);
    connect(StreamsSpinEdit, &QSpinBox::valueChanged, this, &TFtpSetupForm::StreamsSpinEditChange);
    connect(KeyFileButton, &QPushButton::clicked, this, &TFtpSetupForm::KeyFileButtonClick);
    connect(TestButton, &QPushButton::clicked, this, &TFtpSetupForm::TestButtonClick);
    connect(StopTestButton, &QPushButton::clicked, this, &TFtpSetupForm::StopTestButtonClick);
    // One "*" per character, whatever bullet the style would pick.
    PasswordEdit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    PassphraseEdit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    CBPassiveMode->setToolTip(QStringLiteral(
        "The program opens the data connections (EPSV, then PASV) instead of the server: for "
        "networks and firewalls that block incoming connections."));
    StreamsSpinEdit->setToolTip(QStringLiteral(
        "SFTP channels an upload writes through at once, each its own part of the archive: "
        "more fill a link with a long round trip. 0 lets the program add channels while they "
        "make the upload faster (one or two on a short link, up to 8)."));
    // The note's line stays when it is hidden, so the dialog keeps its size when the
    // protocol changes.
    QSizePolicy notePolicy = PassiveNoteLabel->sizePolicy();
    notePolicy.setRetainSizeWhenHidden(true);
    PassiveNoteLabel->setSizePolicy(notePolicy);
    PassiveNoteLabel->setText(QStringLiteral("TLS always uses passive mode."));
    UpdateProtocolFields();
}

void TFtpSetupForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The dialog keeps no position of its own: each open puts it over the main window, which
    // may have moved since the last one.
    FormPlacement::CentreOverOwner(this);
}

void TFtpSetupForm::ClearTestResult()
{
    // A result belongs to the settings it was reached with; once they change it would answer
    // a question nobody asks any more.
    if (m_resultShown)
        ClearResultLine();
}

void TFtpSetupForm::ClearResultLine()
{
    // A test in progress writes its own result when it ends.
    if (m_testing)
        return;
    m_resultShown = false;
    TestResultLabel->clear();
    TestResultLabel->setToolTip(QString());
}

void TFtpSetupForm::ServerEditChange()
{
    ClearTestResult();
    if (TConfig* config = TConfig::Current())
        config->FtpServer = ServerEdit->text();
}

void TFtpSetupForm::UserIdEditChange()
{
    ClearTestResult();
    if (TConfig* config = TConfig::Current())
        config->UserId = UserIdEdit->text();
}

void TFtpSetupForm::PasswordEditChange()
{
    ClearTestResult();
    if (TConfig* config = TConfig::Current())
        config->Password = PasswordEdit->text();
}

void TFtpSetupForm::ServerDirEditChange()
{
    if (TConfig* config = TConfig::Current())
        config->HostDir = ServerDirEdit->text();
}

void TFtpSetupForm::CBProtocolChange()
{
    // A new protocol also answers the note about an unknown stored one.
    if (!m_updating)
        ClearResultLine();
    // A stored number this version does not know shows as FTP and stays stored until the
    // user picks a protocol.
    if (TConfig* config = TConfig::Current();
        config && !m_updating && config->UploadProtocol() != CBProtocol->currentIndex())
        config->Protocol = CBProtocol->currentIndex();
    UpdateProtocolFields();
}

void TFtpSetupForm::CBPassiveModeClick()
{
    if (m_updating)
        return;
    if (TConfig* config = TConfig::Current())
        config->PassiveMode = CBPassiveMode->isChecked();
}

void TFtpSetupForm::KeyFileEditChange()
{
    ClearTestResult();
    if (TConfig* config = TConfig::Current())
        config->KeyFile = KeyFileEdit->text();
}

void TFtpSetupForm::PassphraseEditChange()
{
    ClearTestResult();
    if (TConfig* config = TConfig::Current())
        config->KeyPassphrase = PassphraseEdit->text();
}

void TFtpSetupForm::StreamsSpinEditChange()
{
    if (TConfig* config = TConfig::Current())
        config->Streams = StreamsSpinEdit->value();
}

void TFtpSetupForm::KeyFileButtonClick()
{
    QString start = KeyFileEdit->text();
    if (start.isEmpty() || !QFileInfo::exists(start))
        start = QDir::homePath() + QStringLiteral("/.ssh");
    const QString chosen =
        QFileDialog::getOpenFileName(this, QStringLiteral("Private key file"), start);
    if (!chosen.isEmpty())
        KeyFileEdit->setText(chosen);
}

void TFtpSetupForm::ShowSecureSettings()
{
    TConfig* config = TConfig::Current();
    if (config == nullptr)
        return;
    const QString keyFile = config->KeyFile;
    const QString passphrase = config->KeyPassphrase;
    m_updating = true;
    CBProtocol->setCurrentIndex(config->UploadProtocol());
    m_updating = false;
    UpdateProtocolFields();
    KeyFileEdit->setText(keyFile);
    PassphraseEdit->setText(passphrase);
    StreamsSpinEdit->setValue(config->Streams);
    if (!config->PassphraseProblem().isEmpty())
        PassphraseEdit->setPlaceholderText(
            QStringLiteral("stored passphrase could not be decrypted"));
    const QString problem = config->ProtocolProblem();
    if (!problem.isEmpty())
        TestResultLabel->setText(problem);
}

void TFtpSetupForm::UpdateProtocolFields()
{
    const int protocol = CBProtocol->currentIndex();
    const bool sftp = protocol == int(FtpProtocol::Sftp);
    const bool forced = protocol >= 0 && protocol < CBProtocol->count() &&
                        PeerTrust::PassiveForced(FtpProtocol(protocol));
    TConfig* config = TConfig::Current();
    m_updating = true;
    // The box shows what the connection will do; the stored choice stays for plain FTP.
    CBPassiveMode->setChecked(forced || (config != nullptr && config->PassiveMode));
    m_updating = false;
    CBPassiveMode->setEnabled(!sftp && !forced);
    PassiveNoteLabel->setVisible(forced);
    for (QWidget* field :
         std::initializer_list<QWidget*>{LabelKeyFile, KeyFileEdit, KeyFileButton, LabelPassphrase,
                                         PassphraseEdit, LabelStreams, StreamsSpinEdit})
        field->setEnabled(sftp);
}

void TFtpSetupForm::TestButtonClick()
{
    TConfig* config = TConfig::Current();
    if (m_testing || config == nullptr)
        return;
    m_testing = true;
    TestButton->setEnabled(false);
    // OK and Cancel stay usable: they stop the test and close once it has ended.
    StopTestButton->setEnabled(true);
    TestResultLabel->setText(
        QStringLiteral("Testing the connection to %1...").arg(config->FtpServer.trimmed()));
    const QString result = RunTest(*config);
    StopTestButton->setEnabled(false);
    TestButton->setEnabled(true);
    m_testing = false;
    ShowTestResult(result);
    if (m_closeWith) {
        const int code = *m_closeWith;
        m_closeWith.reset();
        QDialog::done(code);
    }
}

QString TFtpSetupForm::RunTest(TConfig& config)
{
    FtpClient ftp;
    ftp.setConnectTimeout(TestTimeoutMs);
    ftp.setReplyTimeout(TestTimeoutMs);
    // The dialog stays alive and painted while the client waits.
    ftp.setIdleHandler([] {
        for (int pass = 0; pass < 3; ++pass)
            QCoreApplication::processEvents();
    });
    m_client = &ftp;
    const auto forget = qScopeGuard([this] { m_client = nullptr; });
    try {
        return PeerTrust::TestConnection(ftp, config, [this](const FtpPeerIdentity& identity) {
            return PeerTrust::AskInWindow(this, identity);
        });
    } catch (const FtpStopped&) {
        return QStringLiteral("Connection test cancelled: it was stopped before it finished.");
    } catch (const UserError& error) {
        return QStringLiteral("Connection test failed: ") + error.text();
    } catch (const std::exception& error) {
        return QStringLiteral("Connection test failed: ") + QString::fromLocal8Bit(error.what());
    }
}

void TFtpSetupForm::ShowTestResult(const QString& result)
{
    TestResultLabel->setText(result);
    TestResultLabel->setToolTip(result);
    m_resultShown = true;
    // A long answer (a changed certificate, a server's reply) is read in full: the dialog
    // grows downwards to hold it, and never shrinks under the user.
    layout()->activate();
    const int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                     : sizeHint().height();
    if (needed > height())
        resize(width(), needed);
}

void TFtpSetupForm::StopTestButtonClick()
{
    // The client ends the request at its next idle turn; the test then says it was
    // cancelled.
    if (m_client != nullptr)
        m_client->cancel();
}

void TFtpSetupForm::done(int result)
{
    // OK, Cancel, Esc or the close box while a test runs: the test is on the stack, so it is
    // stopped, and the dialog closes as soon as it has ended.
    if (m_testing) {
        m_closeWith = result;
        StopTestButtonClick();
        return;
    }
    QDialog::done(result);
}
