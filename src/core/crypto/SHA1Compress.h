#pragma once

#include <cstddef>
#include <cstdint>

// The SHA-1 compression functions behind CSHA, over `blocks` whole 64-byte blocks. Both are exposed so that each
// can be checked against the other on any machine that has both.
namespace SHA1Compress
{
void Portable(uint32_t* state, const uint8_t* data, size_t blocks);
// Null when the processor lacks the SHA instructions.
using Function = void (*)(uint32_t* state, const uint8_t* data, size_t blocks);
Function ShaExtensions();
// The one CSHA uses: the SHA instructions when present, else the portable code.
Function Active();
} // namespace SHA1Compress
