#pragma once

#include <QString>

#include <cstdint>

// The text of a string-table id: from the active language when it has one, else the program's own; empty when
// neither has it.
QString LoadResourceString(uint32_t id);
