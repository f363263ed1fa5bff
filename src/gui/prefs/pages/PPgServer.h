/*
 * Passes the id 317 and the number 108 to the property page base.
 */
#pragma once

#include "gui/prefs/PropertyPage.h"

// The server page.
class CPPgServer final : public CPropertyPage
{
public:
    static constexpr uint32_t IDD = 317;
    explicit CPPgServer(QWidget* parent = nullptr) : CPropertyPage(IDD, 108, parent) {}
};
