#pragma once

#include "gui/prefs/PropertyPage.h"

// The IRC page.
class CPPgIRC final : public CPropertyPage
{
public:
    static constexpr uint32_t IDD = 2501;
    explicit CPPgIRC(QWidget* parent = nullptr) : CPropertyPage(IDD, 102, parent) {}
};
