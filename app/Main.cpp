#include "app/Main.h"

#include "app/About.h"
#include "app/FolderScan.h"
#include "app/Manual.h"
#include "app/Utils.h"
#include "controls/Feedback.h"
#include "controls/MyEdit.h"
#include "dialogs/SelDirectory.h"
#include "platform/error/UserError.h"
#include "platform/fileattr/FileAttributes.h"
#include "settings/Config.h"
#include "upload/FtpSetup.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <cstring>

TMainForm* MainForm = nullptr;

// The window's pictures live in this static library's resources, which are only linked in
// when something names them.
static void InitImages()
{
    Q_INIT_RESOURCE(images);
}

// The empty folder text stands for the root, as everywhere in the window.
static bool FolderExists(const QString& folder)
{
    return QFileInfo(JoinPath(folder, QString())).isDir();
}

TMainForm::TMainForm(const QStringList& parameters, QWidget* parent)
    : QMainWindow(parent), m_run(parameters)
{
    setupUi(this);
    MainForm = this;

    HoursEdit = new TMyEdit(UpDownHours);
    HoursEdit->setObjectName(QStringLiteral("HoursEdit"));
    HoursEdit->SetCharFilter(chNumber);
    HoursEdit->setMaxLength(5);
    UpDownHours->Associate(HoursEdit);

    // A long path or server reply must not widen the window: the panel takes the width it is
    // given, elides what does not fit in the middle, and the whole text stays readable as its
    // tooltip.
    SBarPanel = new TStatusLabel(SBar);
    SBarPanel->setObjectName(QStringLiteral("SBarPanel"));
    SBar->addWidget(SBarPanel, 1);

    // The bar comes and goes with each upload; the list and the buttons above it keep their
    // places.
    QSizePolicy barPolicy = ProgBar1->sizePolicy();
    barPolicy.setRetainSizeWhenHidden(true);
    ProgBar1->setSizePolicy(barPolicy);

    QPalette countPalette = CountEdit->palette();
    countPalette.setColor(QPalette::Base, countPalette.color(QPalette::Button));
    CountEdit->setPalette(countPalette);
    FitStartButton();
    InitImages();
    LocalDirButton->setIcon(QIcon(QStringLiteral(":/images/folder.png")));

    AutoRunTimer = new QTimer(this);
    AutoRunTimer->setObjectName(QStringLiteral("AutoRunTimer"));
    AutoRunTimer->setInterval(2000);
    TimerShowFiles = new QTimer(this);
    TimerShowFiles->setObjectName(QStringLiteral("TimerShowFiles"));
    TimerShowFiles->setInterval(500);

    connect(ExitButton, &QPushButton::clicked, this, &TMainForm::ExitButtonClick);
    connect(Exit1, &QAction::triggered, this, &TMainForm::ExitButtonClick);
    // Esc does not close this window: a key pressed to leave a menu or a half-typed field
    // would end the program and store whatever the fields held. Exit, the menu and the close
    // box do; dialogs keep Esc as their Cancel.

    connect(LocalDirEdit, &QLineEdit::textChanged, this, &TMainForm::LocalDirEditChange);
    // The up-down writes its number into the edit with the edit's signals blocked, so its own
    // change notice stands for the edit's: arrows, typed digits and set positions alike.
    connect(UpDownHours, &QSpinBox::valueChanged, this, &TMainForm::HoursEditChange);
    connect(CBFileExt, &QComboBox::currentTextChanged, this, &TMainForm::CBFileExtChange);
    connect(PrefixZipEdit, &QLineEdit::textChanged, this, &TMainForm::PrefixZipEditChange);
    connect(CBRecentFiles, &QCheckBox::toggled, this, &TMainForm::CBRecentFilesClick);
    connect(CBDeleteZip, &QCheckBox::toggled, this, &TMainForm::CBDeleteZipClick);
    connect(CBFitsCompression, &QCheckBox::toggled, this, [this](bool on) {
        if (Config)
            Config->FitsCompression = on;
    });
    connect(LocalDirButton, &QToolButton::clicked, this, &TMainForm::LocalDirButtonClick);
    connect(AboutNebulift1, &QAction::triggered, this, &TMainForm::AboutNebulift1Click);
    connect(Help, &QAction::triggered, this, &TMainForm::HelpClick);
    connect(FTPSetupButton, &QPushButton::clicked, this, &TMainForm::FTPSetupButtonClick);
    connect(FTPsettings1, &QAction::triggered, this, &TMainForm::FTPSetupButtonClick);
    connect(TimerShowFiles, &QTimer::timeout, this, &TMainForm::TimerShowFilesTimer);
    connect(StartButton, &QPushButton::clicked, this, &TMainForm::StartOrStopClick);
    connect(AutoRunTimer, &QTimer::timeout, this, &TMainForm::StartButtonClick);

    Job = std::make_unique<TUploadJob>(this, ProgBar1, SBarPanel);
    Job->ShowStatus = [this](const QString& text) { ShowStatus(text); };
    Job->ShowProgress = [this](const QString& text) { ShowProgress(text); };
    Job->PumpMessages = [this] { PumpMessages(); };
}

TMainForm::~TMainForm()
{
    if (MainForm == this)
        MainForm = nullptr;
}

void TMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // A job lets the event loop run while it reads the settings record: closing now would pull
    // the record from under it. The user chooses between stopping the job, after which the
    // window closes, and letting it go on.
    if (Busy) {
        event->ignore();
        AskToStopForClose();
        return;
    }
    FormClose();
    event->accept();
}

void TMainForm::FormShow()
{
    try {
        Config = std::make_unique<TConfig>();
        Config->LoadFormPos(this);
    } catch (const UserError& error) {
        if (!Config) {
            // Without settings there is nothing to upload to; a run from a script must end
            // and say so rather than wait for a person.
            if (m_run.Requested()) {
                m_run.Arm();
                ShowStatus(error.text());
                EndUnattendedRun(RunFailed);
            } else {
                ShowSettingsUnreadable(error.text());
            }
            return;
        }
        ReportError(error.text());
    }
    // The password is not known, and nobody may log in with an empty one instead; the job
    // stops with this text, and a script's log shows it from the start.
    if (!Config->PasswordProblem().isEmpty()) {
        ShowStatus(Config->PasswordProblem());
        m_run.Echo(Config->PasswordProblem());
    }
    // An unknown protocol number means plain FTP: the password would go in clear where the
    // user may have chosen otherwise, so it is said at once.
    if (!Config->ProtocolProblem().isEmpty()) {
        ShowStatus(Config->ProtocolProblem());
        m_run.Echo(Config->ProtocolProblem());
    }

    FtpSetupForm = new TFtpSetupForm(this);

    if (m_run.Requested()) {
        HandleCommandLine();
        if (!m_run.Armed() && m_run.Headless) {
            // The command line was ignored, and without a display nobody could ever use or
            // close the window: say why and end.
            m_run.Echo(QStringLiteral("Command line ignored: \"%1\" is not a whole number of "
                                      "hours")
                           .arg(m_run.Parameters().value(1)));
            m_run.Arm();
            EndUnattendedRun(RunFailed);
            return;
        }
    }

    m_filling = true;
    FillControls();
    CBRecentFilesClick();
    m_filling = false;
}

void TMainForm::HandleCommandLine()
{
    const QString problem = m_run.Apply(*Config);
    if (!m_run.Armed())
        return;
    AutoRunTimer->start(Config->AutoRunInterval);
    if (!problem.isEmpty())
        ShowStatus(problem);
}

void TMainForm::FillControls()
{
    // Setting the folder empties the prefix through its change handler; the prefix the record
    // held before filling is the one to show.
    const QString prefix = Config->PrefixZipFile;
    LocalDirEdit->setText(Config->LocalDir);
    // The up-down keeps to 1..999; a count it cannot show (0 from a command line with a folder
    // alone, or any whole number outside) stays in the record as it was given, and is used
    // by the scan.
    const qint32 hours = Config->Hours;
    UpDownHours->setValue(hours);
    if (UpDownHours->value() != hours) {
        Config->Hours = hours;
        if (Config->RecentFiles) {
            ShowStatus(QStringLiteral("The hour count %1 is outside the hour field's range "
                                      "(%2 to %3): the field shows %4, the file list uses %1.")
                           .arg(hours)
                           .arg(UpDownHours->minimum())
                           .arg(UpDownHours->maximum())
                           .arg(UpDownHours->value()));
        }
    }
    CBFileExt->setCurrentText(Config->FileExt);
    CBRecentFiles->setChecked(Config->RecentFiles);
    CBDeleteZip->setChecked(Config->DeleteZip);
    CBFitsCompression->setChecked(Config->FitsCompression);
    PrefixZipEdit->setText(prefix);
    Config->PrefixZipFile = PrefixZipEdit->text();

    FtpSetupForm->ServerEdit->setText(Config->FtpServer);
    FtpSetupForm->UserIdEdit->setText(Config->UserId);
    FtpSetupForm->PasswordEdit->setText(Config->Password);
    // An empty field would read as "no password stored"; the stored one is only unreadable.
    if (!Config->PasswordProblem().isEmpty())
        FtpSetupForm->PasswordEdit->setPlaceholderText(
            QStringLiteral("stored password could not be decrypted"));
    FtpSetupForm->ServerDirEdit->setText(Config->HostDir);
    FtpSetupForm->ShowSecureSettings();
    m_keptFolder = Config->LocalDir;
    m_keptPrefix = Config->PrefixZipFile;
}

void TMainForm::ShowSettingsUnreadable(const QString& why)
{
    // A window that looks normal but cannot keep or use anything would mislead: the state
    // is said in the status bar (and the box), and what cannot work is switched off. The
    // file is never written in this state, so it stays as it is for mending.
    const QString text =
        QStringLiteral("Settings not loaded: %1. Nothing will be saved and uploads are off "
                       "until the file is mended or removed; it is left as it is.")
            .arg(why.endsWith(u'.') ? why.chopped(1) : why);
    for (QWidget* control : std::initializer_list<QWidget*>{LocalDirEdit, LocalDirButton, GROptions,
                                                            StartButton, FTPSetupButton})
        control->setEnabled(false);
    FTPsettings1->setEnabled(false);
    StartButton->setToolTip(text);
    ReportError(text);
}

void TMainForm::FormClose()
{
    if (Config) {
        KeepExistingFolder();
        try {
            Config->SaveFormPos(this);
            Config->Save();
        } catch (const UserError& error) {
            ReportError(error.text());
        }
        Config.reset();
    }
    delete FtpSetupForm.data();
}

void TMainForm::KeepExistingFolder()
{
    // A folder given on the command line or read from the settings stays as it was, whether
    // or not it exists now (a drive not yet mounted); only what was typed since is judged.
    if (Config->LocalDir == m_keptFolder || FolderExists(Config->LocalDir))
        return;
    Config->LocalDir = m_keptFolder;
    Config->PrefixZipFile = m_keptPrefix;
}

void TMainForm::ExitButtonClick()
{
    // Exit, the menu's Exit and the close box all take the same path, one event later.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TMainForm::RestartFileScan()
{
    TimerShowFiles->stop();
    TimerShowFiles->start();
}

void TMainForm::PumpMessages()
{
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::processEvents();
}

// Every text of the status bar, the upload module's included, goes through here: the panel
// is narrow, so its tooltip always holds the whole of the text it shows.
void TMainForm::SetStatusText(const QString& text)
{
    SBarPanel->setText(text);
    SBarPanel->setToolTip(text);
    Q_EMIT StatusShown(text);
}

void TMainForm::ShowStatus(const QString& text)
{
    SetStatusText(text);
    // In a run from a script the status bar has no reader: every text also goes to stderr.
    if (m_run.Armed() && !text.isEmpty())
        m_run.Echo(text);
}

void TMainForm::ShowProgress(const QString& text)
{
    SetStatusText(text);
    if (m_run.Armed() && !text.isEmpty())
        m_run.EchoProgress(text);
}

void TMainForm::ReportError(const QString& text)
{
    ShowStatus(text);
    // A run from a script has nobody to close a box: it would wait forever.
    if (!m_run.Armed() && !m_run.Requested())
        Feedback::ShowMessage(this, text, QStringLiteral("Nebulift"), QMessageBox::Critical);
}

void TMainForm::LocalDirEditChange()
{
    if (!Config)
        return;
    Config->LocalDir = LocalDirEdit->text();
    PrefixZipEdit->clear();
    Config->PrefixZipFile.clear();
    RestartFileScan();
}

void TMainForm::HoursEditChange()
{
    // Enter in the field announces the number again even when it stayed the same: that is no
    // reason to scan again (and so to hold back the start that Enter asks for).
    if (!Config || Config->Hours == UpDownHours->value())
        return;
    Config->Hours = UpDownHours->value();
    RestartFileScan();
}

void TMainForm::CBFileExtChange()
{
    if (!Config)
        return;
    Config->FileExt = CBFileExt->currentText();
    RestartFileScan();
}

void TMainForm::PrefixZipEditChange()
{
    const QString text = PrefixZipEdit->text();
    const QString problem = PrefixProblem(text);
    if (!problem.isEmpty()) {
        // Refused, never stored: the field goes back to the last prefix taken (none when that
        // one is spoilt too, as a prefix stored by an older version may be).
        QString kept = Config ? Config->PrefixZipFile : QString();
        if (!PrefixProblem(kept).isEmpty())
            kept.clear();
        ShowStatus(problem +
                   QStringLiteral(" and was not taken; the prefix stays \"%1\".").arg(kept));
        PrefixZipEdit->setText(kept);
        if (Config)
            Config->PrefixZipFile = kept;
        return;
    }
    const QString cleaned = CleanZipPrefix(text);
    if (cleaned != text) {
        // Writing the shorter text back runs this handler again, which stores it.
        PrefixZipEdit->setText(cleaned);
        return;
    }
    if (Config) {
        Config->PrefixZipFile = cleaned;
        if (Config->LocalDir == m_keptFolder)
            m_keptPrefix = cleaned;
    }
}

void TMainForm::CBRecentFilesClick()
{
    if (!Config)
        return;
    const bool recent = CBRecentFiles->isChecked();
    Config->RecentFiles = recent;
    // Ticked by the user while the record holds a count the field could not show: the count
    // the user sees is the one that counts from now on.
    if (recent && !m_filling && Config->Hours != UpDownHours->value())
        Config->Hours = UpDownHours->value();
    HoursEdit->setEnabled(recent);
    UpDownHours->setEnabled(recent);
    LabHours->setEnabled(recent);
    RestartFileScan();
}

void TMainForm::CBDeleteZipClick()
{
    if (!Config)
        return;
    Config->DeleteZip = CBDeleteZip->isChecked();
}

void TMainForm::FTPSetupButtonClick()
{
    if (FtpSetupForm)
        FtpSetupForm->exec();
}

void TMainForm::LocalDirButtonClick()
{
    QString folder = LocalDirEdit->text();
    {
        TSelDirectoryForm browser(this, folder);
        if (browser.exec() != QDialog::Accepted)
            return;
    }
    // The browser hands back a folder with its trailing "/"; the root becomes the empty text.
    if (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    LocalDirEdit->setText(folder);
    LocalDirEdit->setCursorPosition(qMax(0, folder.size() - 1));
    LocalDirEdit->deselect();
    RestartFileScan();
}

void TMainForm::AboutNebulift1Click()
{
    TAboutForm about(this);
    about.exec();
}

void TMainForm::HelpClick()
{
    OpenManual(this);
}

void TMainForm::TimerShowFilesTimer()
{
    TimerShowFiles->stop();
    if (Busy || !Config)
        return;

    ListBox->clear();
    const QString folder = Config->LocalDir;
    std::optional<QDateTime> changedSince;
    if (Config->RecentFiles)
        changedSince = RecentCutoff(QDateTime::currentDateTime(), Config->Hours);
    QStringList held;
    try {
        // Frames an earlier run left out while they were written go with this one, whatever
        // the hours say.
        held = Job->Record.HeldFrames(folder);
    } catch (const UserError&) {
        // The job says what is wrong with the record when it runs.
    }
    const FolderScan scan = ScanFolder(folder, Config->FileExt, changedSince, held);
    m_scanFailed = scan.error != 0;
    if (m_scanFailed) {
        // A folder that exists but cannot be read is not an empty folder: an upload of
        // "nothing" would hide that every image was left behind.
        CountEdit->setText(QStringLiteral("0"));
        m_scanCompleted = true;
        ShowStatus(QStringLiteral("Cannot list the source folder \"%1\": %2")
                       .arg(folder, QString::fromLocal8Bit(std::strerror(scan.error))));
        return;
    }
    ListBox->addItems(scan.files);
    if (!scan.files.isEmpty() && Config->PrefixZipFile.isEmpty()) {
        QString unused, baseName;
        SplitFileName(scan.files.first(), unused, unused, baseName, unused, unused);
        // The prefix names the archive here and on the server: bytes that were not UTF-8
        // go into it in their readable form.
        PrefixZipEdit->setText(DerivePrefix(ReadableFileName(baseName)));
    }
    CountEdit->setText(QString::number(ListBox->count()));
    m_scanCompleted = true;
    if (FolderExists(folder)) {
        m_keptFolder = folder;
        m_keptPrefix = Config->PrefixZipFile;
    }
}
