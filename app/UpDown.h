#pragma once

#include <QSpinBox>

class QLineEdit;

// An up-down control bound to an edit: the arrows step the number, the edit shows it, and
// digits typed into the edit move the position within the range. The edit is an ordinary
// control of the form that the up-down adopts.
class TUpDown : public QSpinBox
{
    Q_OBJECT

public:
    using QSpinBox::QSpinBox;

    // Takes `edit` as the field that shows and edits the position; the up-down owns it from
    // now on.
    void Associate(QLineEdit* edit);
};
