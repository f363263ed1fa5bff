/*
 * Hands the property page base its dialog id and a second number, 97.
 */
#pragma once

#include "gui/prefs/PropertyPage.h"

// The directories page.
class CPPgDirectories final : public CPropertyPage
{
public:
    static constexpr uint32_t IDD = 311;
    explicit CPPgDirectories(QWidget* parent = nullptr) : CPropertyPage(IDD, 97, parent) {}
};
