#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Where obfuscation draws its key parts, markers and padding: the cryptographic pool (GetRandomBytes) unless a
// test fixes the draws.
using ObfuscationRandomSource = std::function<void(uint8_t*, size_t)>;
