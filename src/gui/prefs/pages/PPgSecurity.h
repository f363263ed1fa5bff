/*
 * Passes the id 2710 and the number 107 to the property page base.
 */
#pragma once

#include "gui/prefs/PropertyPage.h"

// The security page.
class CPPgSecurity final : public CPropertyPage
{
public:
    static constexpr uint32_t IDD = 2710;
    explicit CPPgSecurity(QWidget* parent = nullptr) : CPropertyPage(IDD, 107, parent) {}
};
