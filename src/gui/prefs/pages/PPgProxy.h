/*
 * Gives the page its fixed IDD and closes the class to further derivation.
 */
#pragma once

#include "gui/prefs/PropertyPage.h"

// The proxy page.
class CPPgProxy final : public CPropertyPage
{
public:
    static constexpr uint32_t IDD = 2684;
    explicit CPPgProxy(QWidget* parent = nullptr) : CPropertyPage(IDD, 105, parent) {}
};
