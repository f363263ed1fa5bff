#pragma once

#include <QLineEdit>

// An edit in which a third click soon after a double click selects the whole text.
class CEditX final : public QLineEdit
{
public:
    explicit CEditX(QWidget* parent = nullptr);

    // Half the double-click time and a tenth of that half again: 275 ms for 500 ms.
    static int TripleClickInterval();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    uint64_t lastDoubleClick = 0;
    bool doubleClicked = false;
};
