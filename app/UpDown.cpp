#include "app/UpDown.h"

#include <QLineEdit>

void TUpDown::Associate(QLineEdit* edit)
{
    const int maxLength = edit->maxLength();
    setLineEdit(edit);
    // The spin box installs its own validator and may reset the limit: keep the edit's own.
    edit->setMaxLength(maxLength);
}
