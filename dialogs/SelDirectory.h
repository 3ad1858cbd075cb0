#pragma once

#include "ui_SelDirectory.h"

#include <QDialog>
#include <QString>

// Walks the folder tree one level at a time from a starting folder, creates subfolders on the
// way and picks one. Shown modally for one use; on OK it writes the chosen folder, always
// ending with "/", into the caller's text and leaves it untouched otherwise.
class TSelDirectoryForm : public QDialog, public Ui::TSelDirectoryForm
{
    Q_OBJECT

public:
    // Keeps a reference to `resultDir` and starts browsing at its text.
    TSelDirectoryForm(QWidget* owner, QString& resultDir);

    // The folder being browsed; ends with "/" once the list has been filled.
    QString CurDir;

    // Refills DirList and DirEdit from CurDir: the subfolders of CurDir that are neither
    // hidden nor anything but folders, in the order the file system gives them.
    void FillDirList();

    // Event handlers, named after their control and event.
    void FormShow();
    void FormClose();
    void DirListDblClick();
    void UpButtonClick();
    void NewButtonClick();
    // Enter in DirList: opens the picked folder, or chooses the open one when none is picked.
    void DirListEnter();
    // Enter in DirEdit: opens the folder typed there, or beeps, leaving the text to mend, when
    // there is none by that name.
    void DirEditEnter();

    // Every way of closing (OK, Cancel, Esc, the close box) passes here, so the result is
    // handed back and the position stored exactly once per close.
    void done(int r) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The selected entry of DirList, or empty when none is selected.
    QString SelectedEntry() const;
    // Opens the folder typed in DirEdit when it is not the one shown; false when the text
    // names no folder (a typed "~" stands for the home folder).
    bool OpenTypedFolder();

    QString& ResultDir;
    bool m_shown = false;
};
