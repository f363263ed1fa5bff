#pragma once

#include "gui/prefs/PropertyPage.h"

// The connection page.
class CPPgConnection final : public CPropertyPage
{
public:
    static constexpr uint32_t IDD = 309;
    explicit CPPgConnection(QWidget* parent = nullptr) : CPropertyPage(IDD, 96, parent) {}
};
