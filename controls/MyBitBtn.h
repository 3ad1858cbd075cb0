#pragma once

#include <QPushButton>

// A push button with a glyph (its icon) that an application can offer to customise:
// Ctrl + Shift + left click raises OnCustomizeBitBtn instead of pressing the button.
class TMyBitBtn : public QPushButton
{
    Q_OBJECT
    Q_PROPERTY(bool CanCustomize READ CanCustomize WRITE SetCanCustomize DESIGNABLE true)

public:
    explicit TMyBitBtn(QWidget* parent = nullptr);
    ~TMyBitBtn() override;

    bool CanCustomize() const { return m_canCustomize; }
    void SetCanCustomize(bool Value) { m_canCustomize = Value; }
    // The setter name that uic generates.
    void setCanCustomize(bool Value) { SetCanCustomize(Value); }

Q_SIGNALS:
    void OnCustomizeBitBtn(QObject* Sender, TMyBitBtn* Btn);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool m_canCustomize = false;
};
