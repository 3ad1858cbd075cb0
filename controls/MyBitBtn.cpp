/*
 * Ctrl + Shift + left click on a button with CanCustomize set and a connected receiver raises
 * OnCustomizeBitBtn instead of pressing it; every other press reaches QPushButton unchanged.
 */
#include "controls/MyBitBtn.h"

#include "controls/EditRules.h"

#include <QMetaMethod>
#include <QMouseEvent>

TMyBitBtn::TMyBitBtn(QWidget* parent) : QPushButton(parent) {}

TMyBitBtn::~TMyBitBtn() = default;

void TMyBitBtn::mousePressEvent(QMouseEvent* event)
{
    if (m_canCustomize && EditRules::IsCustomizeClick(event) &&
        isSignalConnected(QMetaMethod::fromSignal(&TMyBitBtn::OnCustomizeBitBtn))) {
        // Not pressed, so no click follows on the release.
        event->accept();
        Q_EMIT OnCustomizeBitBtn(this, this);
        return;
    }
    QPushButton::mousePressEvent(event);
}
