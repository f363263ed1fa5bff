#pragma once

#include "gui/prefs/PropertyPage.h"

// The display page.
class CPPgDisplay final : public CPropertyPage
{
public:
    static constexpr uint32_t IDD = 2707;
    explicit CPPgDisplay(QWidget* parent = nullptr) : CPropertyPage(IDD, 98, parent) {}
};
