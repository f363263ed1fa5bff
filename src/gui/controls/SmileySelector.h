#pragma once

#include <QString>
#include <QWidget>

#include <array>

class QLineEdit;

// A pop-up of 17 smileys in three rows; the one chosen is inserted into an edit as its text, with blanks around
// it where the neighbouring text needs them. Any key or a click elsewhere closes it.
class CSmileySelector final : public QWidget
{
public:
    struct SSmiley
    {
        const char* icon;
        const char16_t* text;
    };
    static const std::array<SSmiley, 17>& Table();

    CSmileySelector();

    bool ShowPopup(QWidget* parent, QPoint at, QLineEdit* target);
    void Choose(int index);

    // The text that replaces the selection [start, end) of `text` when `smiley` is chosen.
    static QString Insertion(const QString& text, int start, int end, const QString& smiley);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLineEdit* target = nullptr;
};
