/*
 * Defines the numeric states that a part file stores and reports, with no value 6.
 */
#pragma once

#include <cstdint>

// The state of a download.
enum PartFileStatus : int32_t
{
    StatusReady = 0,
    StatusEmpty = 1,
    StatusWaitingForHash = 2,
    StatusHashing = 3,
    StatusError = 4,
    StatusInsufficientSpace = 5,
    StatusPaused = 7,
    StatusCompleting = 8,
    StatusComplete = 9
};
