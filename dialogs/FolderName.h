#pragma once

#include "ui_FolderName.h"

#include <QDialog>
#include <QString>

// Asks for the name of a folder to create. Creates nothing itself and checks nothing but
// emptiness; on OK the typed name, exactly as typed, goes into the caller's text.
class TFolderNameForm : public QDialog, public Ui::TFolderNameForm
{
    Q_OBJECT

public:
    TFolderNameForm(QWidget* owner, QString& resultName);

    // Event handlers, named after their control and event.
    void FormShow();
    void FolderEditChange();
    void FormClose();

    void done(int r) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString& ResultName;
    bool m_shown = false;
};
