#pragma once

#include "ui_About.h"

#include <QDialog>
#include <QIcon>

// The program's icon, for every window and the About box. The resource holds PNG renderings
// of app/icons/nebulift.svg, so no SVG support is needed at run time.
inline constexpr char ProgramIconPath[] = ":/icons/nebulift.png";
QIcon NebuliftIcon();

// "Program information": name, version, copyright and contact. Created for one use and shown
// modally; OK (also Enter and Esc) closes it.
class TAboutForm : public QDialog, public Ui::TAboutForm
{
    Q_OBJECT

public:
    explicit TAboutForm(QWidget* owner);
    ~TAboutForm() override;

    // Esc and the close box end with OK too: the box has nothing to cancel.
    void reject() override { accept(); }

protected:
    // Over the window that opened it, on that window's screen.
    void showEvent(QShowEvent* event) override;
};

// The About box while one is open, else null.
extern TAboutForm* AboutForm;
