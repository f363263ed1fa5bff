/*
 * Gives the page its fixed IDD and closes the class to further derivation.
 */
#pragma once

#include "gui/prefs/PropertyPage.h"

// The notifications page.
class CPPgNotify final : public CPropertyPage
{
public:
    static constexpr uint32_t IDD = 2498;
    explicit CPPgNotify(QWidget* parent = nullptr) : CPropertyPage(IDD, 103, parent) {}
};
