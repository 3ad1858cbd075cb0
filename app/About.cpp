/*
 * Builds the program icon from PNG renderings at eight sizes and runs the About dialog. While the
 * dialog exists it registers itself in the global AboutForm pointer, and it clears that pointer
 * when it is destroyed.
 */
#include "app/About.h"

#include "platform/window/FormPlacement.h"

TAboutForm* AboutForm = nullptr;

// The icons live in this library's resources; a static library only brings them along when
// something names them.
static void InitIcons()
{
    Q_INIT_RESOURCE(icons);
}

QIcon NebuliftIcon()
{
    InitIcons();
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/nebulift-%1.png").arg(size), QSize(size, size));
    return icon;
}

TAboutForm::TAboutForm(QWidget* owner) : QDialog(owner)
{
    setupUi(this);
    AboutForm = this;
    setWindowIcon(NebuliftIcon());
    ProgramIcon->setPixmap(NebuliftIcon().pixmap(QSize(35, 35), devicePixelRatio()));
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    resize(sizeHint().expandedTo(QSize(369, 220)));
}

void TAboutForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormPlacement::CentreOverOwner(this);
}

TAboutForm::~TAboutForm()
{
    // Clears the pointer only when it still names this box, so a newer box registered meanwhile
    // stays registered.
    if (AboutForm == this)
        AboutForm = nullptr;
}
