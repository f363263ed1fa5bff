#pragma once

// A broken expectation in a fuzz target: trap, so the fuzzer keeps the input that caused it.
inline void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}
