/*
 * Declares the property page and hands its identifiers to the base class.
 */
#pragma once

#include "gui/prefs/PropertyPage.h"

// The web interface page.
class CPPgWebServer final : public CPropertyPage
{
public:
    static constexpr uint32_t IDD = 2646;
    explicit CPPgWebServer(QWidget* parent = nullptr) : CPropertyPage(IDD, 110, parent) {}
};
