#pragma once

#include <cstdint>

// The version questions the program asks of the system. Linux answers as a system of the newest generation the
// code distinguishes, so every feature switch takes its modern branch.
constexpr uint16_t WINDOWS_VERSION_CODE_MODERN = 0x600;

constexpr uint16_t GetWindowsVersionCode()
{
    return WINDOWS_VERSION_CODE_MODERN;
}

// The half-open connection limit applies to systems from XP SP2 on; this system is one of them.
constexpr bool IsWindowsXPSP2()
{
    return false; // the code never stands for XP itself
}
constexpr bool IsWindowsXPSP2OrLater()
{
    return true;
}
// -1: the system sets no connection limit of its own.
constexpr int GetSystemMaxConnections()
{
    return -1;
}

// Bits per pixel of the primary screen; 0 without one (no GUI, or headless).
int GetDesktopColorDepth();
// 32, 24, 16, 8, 4 or 0.
int GetDesktopColorDepthClass(int depth = GetDesktopColorDepth());
