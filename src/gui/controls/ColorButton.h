#pragma once

#include <QColor>
#include <QPushButton>

class QMenu;

// A button that shows a colour and lets the user pick another: its menu offers the default colour and "more...",
// which opens the colour chooser. A confirmed choice is signalled; a cancelled one changes nothing.
class CColorButton final : public QPushButton
{
    Q_OBJECT

public:
    explicit CColorButton(QWidget* parent = nullptr);

    void SetColor(const QColor& colour);
    QColor GetColor() const { return colour; }
    void SetDefaultColor(const QColor& colour) { defaultColour = colour; }
    QColor GetDefaultColor() const { return defaultColour; }
    void SetDefaultText(const QString& text) { defaultText = text; }
    void SetCustomText(const QString& text) { customText = text; }

    // The two choices of the menu, as the user makes them.
    void ChooseDefault();
    void ChooseColor(const QColor& colour);

Q_SIGNALS:
    // isDefault: the default entry was chosen; the button then shows the default colour.
    void ColorConfirmed(const QColor& colour, bool isDefault);

private:
    void ShowMenu();
    void UpdateSwatch();

    QColor colour;
    QColor defaultColour;
    QString defaultText;
    QString customText;
};
