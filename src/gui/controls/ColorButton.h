#pragma once

#include <QPushButton>

#include <cstdint>

// A button that shows a colour and lets the user pick another with the colour dialog. Colours are COLORREF
// values (0x00BBGGRR), as the settings keep them.
class CColorButton final : public QPushButton
{
    Q_OBJECT

public:
    explicit CColorButton(QWidget* parent = nullptr);

    uint32_t GetColor() const { return color; }
    void SetColor(uint32_t colorref);
    // The dialog's button text for further colours.
    void SetCustomText(const QString& text) { customText = text; }

    static QColor ToQColor(uint32_t colorref);
    static uint32_t FromQColor(const QColor& color);

Q_SIGNALS:
    // A colour was picked (also when it equals the one shown).
    void ColorChosen(uint32_t colorref);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Choose();

    uint32_t color = 0;
    QString customText;
};
