/*
 * Passes the id 974 and the number 106 to the property page base.
 */
#pragma once

#include "gui/prefs/PropertyPage.h"

// The scheduler page.
class CPPgScheduler final : public CPropertyPage
{
public:
    static constexpr uint32_t IDD = 974;
    explicit CPPgScheduler(QWidget* parent = nullptr) : CPropertyPage(IDD, 106, parent) {}
};
