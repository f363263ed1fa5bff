/*
 * Declares the statistics preferences page, which fixes its ids and adds no behaviour.
 */
#pragma once

#include "gui/prefs/PropertyPage.h"

// The statistics page.
class CPPgStats final : public CPropertyPage
{
public:
    static constexpr uint32_t IDD = 623;
    explicit CPPgStats(QWidget* parent = nullptr) : CPropertyPage(IDD, 109, parent) {}
};
