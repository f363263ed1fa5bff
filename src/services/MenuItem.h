#pragma once

#include <QString>

#include <cstdint>

// One entry a service offers for a menu that a window builds; the windows turn these into their menu items.
struct SMenuItem
{
    uint32_t id = 0;
    QString title;
    QString icon; // an icon name of the skin, empty for none
    bool enabled = true;
};
