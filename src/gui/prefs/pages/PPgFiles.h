/*
 * Passes its IDD and 100 to CPropertyPage and adds no behaviour of its own.
 */
#pragma once

#include "gui/prefs/PropertyPage.h"

// The files page.
class CPPgFiles final : public CPropertyPage
{
public:
    static constexpr uint32_t IDD = 313;
    explicit CPPgFiles(QWidget* parent = nullptr) : CPropertyPage(IDD, 100, parent) {}
};
