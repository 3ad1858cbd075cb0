#include "dialogs/SelDirectory.h"

#include "controls/Feedback.h"
#include "dialogs/FolderName.h"
#include "platform/error/UserError.h"
#include "platform/fileattr/FileAttributes.h"
#include "settings/Config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QListWidgetItem>

#include <filesystem>
#include <system_error>

// The images live in this library's resources; a static library only brings them along when
// something names them.
static void InitFolderImages()
{
    Q_INIT_RESOURCE(FolderImages);
}

namespace {

const QChar Separator = QLatin1Char('/');

std::filesystem::path NativePath(const QString& path)
{
#ifdef _WIN32
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

QString WithSeparator(const QString& folder)
{
    return folder.endsWith(Separator) ? folder : folder + Separator;
}

// A position that cannot be read or stored must not take the dialog down with it: the user
// hears about it the way any other unexpected error is shown, and the dialog goes on.
template <typename Operation> void GuardPosition(QWidget* form, Operation operation)
{
    try {
        operation();
    } catch (const UserError& error) {
        Feedback::ShowMessage(form, error.text(), QStringLiteral("Nebulift"),
                              QMessageBox::Critical);
    }
}

// Creates one folder level; returns the system's reason when it fails ("Permission denied",
// "File exists", ...), so the user learns what to change, else an empty text. A name
// already taken fails too, whatever it names.
QString MakeDirectory(const QString& path)
{
    std::error_code error;
    if (std::filesystem::create_directory(NativePath(path), error))
        return {};
    if (!error)
        error = std::make_error_code(std::errc::file_exists);
    return QString::fromLocal8Bit(error.message());
}

} // namespace

TSelDirectoryForm::TSelDirectoryForm(QWidget* owner, QString& resultDir)
    : QDialog(owner), ResultDir(resultDir)
{
    InitFolderImages();
    setupUi(this);
    UpButton->setIcon(QIcon(QStringLiteral(":/dialogs/folder-up.png")));
    NewButton->setIcon(QIcon(QStringLiteral(":/dialogs/folder-new.png")));
    // The path field shows the folder browsed and takes a path typed or pasted into it:
    // Enter there goes to that folder, and OK chooses it.
    connect(DirEdit, &QLineEdit::returnPressed, this, &TSelDirectoryForm::DirEditEnter);

    connect(UpButton, &QToolButton::clicked, this, &TSelDirectoryForm::UpButtonClick);
    connect(NewButton, &QToolButton::clicked, this, &TSelDirectoryForm::NewButtonClick);
    connect(DirList, &QListWidget::itemDoubleClicked, this, &TSelDirectoryForm::DirListDblClick);
    DirList->installEventFilter(this);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    CurDir = ResultDir;
}

void TSelDirectoryForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

void TSelDirectoryForm::FormShow()
{
    if (TConfig* config = TConfig::Current())
        GuardPosition(this, [&] { config->LoadFormPos(this); });
    FillDirList();
}

void TSelDirectoryForm::FillDirList()
{
    CurDir = WithSeparator(CurDir);
    DirList->clear();
    DirEdit->setText(CurDir);
    // Only plain folders are offered: anything hidden (a leading dot), any file and any special
    // entry stays out. A folder the user may not write is still a folder to choose.
    const int allowed = faDirectory | faReadOnly;
    for (const FoundEntry& entry : FindEntries(CurDir, allowed)) {
        // The search already left out hidden and special entries; files remain to be dropped.
        if ((entry.attributes & faDirectory) == 0 || (entry.attributes & ~allowed) != 0)
            continue;
        DirList->addItem(entry.name);
    }
    DirEdit->setCursorPosition(qMax(0, CurDir.size() - 1));
    DirEdit->deselect();
    // A fresh list has nothing picked, so that the next Enter chooses the folder it shows.
    DirList->setCurrentRow(-1);
    DirList->clearSelection();
}

QString TSelDirectoryForm::SelectedEntry() const
{
    const QList<QListWidgetItem*> selected = DirList->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->text();
}

void TSelDirectoryForm::DirListDblClick()
{
    if (DirList->selectedItems().isEmpty())
        return;
    CurDir = WithSeparator(CurDir + SelectedEntry());
    FillDirList();
}

void TSelDirectoryForm::DirListEnter()
{
    // As in a file dialog: Enter opens the folder picked in the list, and Enter on a folder
    // already open (nothing picked in it) chooses that folder.
    if (SelectedEntry().isEmpty())
        accept();
    else
        DirListDblClick();
}

bool TSelDirectoryForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == DirList && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            DirListEnter();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool TSelDirectoryForm::OpenTypedFolder()
{
    QString typed = DirEdit->text().trimmed();
    if (typed == QStringLiteral("~") || typed.startsWith(QStringLiteral("~/")))
        typed = QDir::homePath() + typed.mid(1);
    if (WithSeparator(typed) == CurDir)
        return true;
    if (typed.isEmpty())
        return false;
    // A relative path goes from the folder shown.
    const QString folder = QDir::cleanPath(QDir(CurDir).absoluteFilePath(typed));
    if (!QFileInfo(folder).isDir())
        return false;
    CurDir = WithSeparator(folder);
    FillDirList();
    return true;
}

void TSelDirectoryForm::DirEditEnter()
{
    if (OpenTypedFolder()) {
        DirList->setFocus();
        return;
    }
    Feedback::Beep();
    DirEdit->selectAll();
}

void TSelDirectoryForm::UpButtonClick()
{
    // Cut after the separator before the last component; the root "/" has no parent and
    // stays where it is.
    qsizetype i = CurDir.size() - 2;
    while (i > 0 && CurDir.at(i) != Separator)
        --i;
    if (i >= 0 && CurDir.at(i) == Separator)
        CurDir = CurDir.left(i + 1);
    FillDirList();
}

void TSelDirectoryForm::NewButtonClick()
{
    QString name;
    {
        TFolderNameForm folderNameForm(this, name);
        if (folderNameForm.exec() != QDialog::Accepted)
            return;
    }
    // One level only: a missing parent, a taken name or an empty name (the current folder
    // itself) all fail here.
    QString path = CurDir + name;
    const QString failure = MakeDirectory(path);
    if (!failure.isEmpty()) {
        Feedback::ShowMessage(this,
                              QStringLiteral("Error creating directory\n%1\n%2").arg(path, failure),
                              QStringLiteral("Error"), QMessageBox::Critical, QMessageBox::Ok);
        return;
    }
    CurDir = WithSeparator(path);
    FillDirList();
}

void TSelDirectoryForm::FormClose()
{
    if (result() == QDialog::Accepted) {
        const QString chosen = WithSeparator(CurDir + SelectedEntry());
        CurDir = chosen;
        ResultDir = chosen;
    }
    if (TConfig* config = TConfig::Current())
        GuardPosition(this, [&] { config->SaveFormPos(this); });
}

void TSelDirectoryForm::done(int r)
{
    // OK with a path typed but not yet opened chooses that folder; one that does not exist
    // keeps the dialog open on the text to mend, as Enter in the field does.
    if (r == QDialog::Accepted && !OpenTypedFolder()) {
        Feedback::Beep();
        DirEdit->setFocus();
        DirEdit->selectAll();
        return;
    }
    setResult(r);
    FormClose();
    QDialog::done(r);
}
