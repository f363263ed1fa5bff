#pragma once

#include "gui/prefs/PropertyPage.h"

// The general page.
class CPPgGeneral final : public CPropertyPage
{
public:
    static constexpr uint32_t IDD = 315;
    explicit CPPgGeneral(QWidget* parent = nullptr) : CPropertyPage(IDD, 101, parent) {}
};
