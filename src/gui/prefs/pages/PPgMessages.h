#pragma once

#include "gui/prefs/PropertyPage.h"

// The messages and comments page.
class CPPgMessages final : public CPropertyPage
{
public:
    static constexpr uint32_t IDD = 2981;
    explicit CPPgMessages(QWidget* parent = nullptr) : CPropertyPage(IDD, 107, parent) {}
};
