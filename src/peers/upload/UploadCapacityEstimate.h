#pragma once

#include <cstdint>

// Estimates what the line carries while the upload setting is unknown: a score follows how many upload slots
// find the network busy; a high score lowers the estimate, a low one raises it, in steps that grow while the
// estimate keeps moving one way.
class CUploadCapacityEstimate final
{
public:
    static constexpr int BUSY_MAX = 255;

    // One pass of the throttler: `busy` of the `slots` counted slots could not send, `socketCount` upload slots
    // exist. `datarate` is what the slots reach now, `allowedDataRate` the limit that caps a rising estimate.
    void Pass(uint32_t busy, uint32_t slots, uint32_t socketCount, uint32_t now, uint32_t datarate,
              uint32_t allowedDataRate);
    // The pass found every counted slot busy: the score climbs at once towards a lower estimate.
    void RaiseBusyToAtLeast(int value);

    // Bytes per second; 0 while nothing is estimated.
    uint32_t GetEstimate() const { return estimate; }
    int GetBusy() const { return busy; }

    // The step for the `count`th move in a row.
    static uint32_t StepFor(uint32_t count);

private:
    int busy = 0;
    uint32_t passes = 0;
    uint32_t changes = 0;
    uint32_t estimate = 0;
    uint32_t risingSteps = 0;  // moves down in a row (the score rose)
    uint32_t fallingSteps = 0; // moves up in a row (the score fell)
    bool started = false;
    uint32_t startTick = 0;
};
