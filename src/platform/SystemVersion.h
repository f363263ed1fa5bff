#pragma once

#include <cstdint>

// The version questions the program asks of the system. Linux answers as a system of the newest generation the
// code distinguishes, so every feature switch takes its modern branch.
constexpr uint16_t WINDOWS_VERSION_CODE_MODERN = 0x600;

constexpr uint16_t GetWindowsVersionCode()
{
    return WINDOWS_VERSION_CODE_MODERN;
}
