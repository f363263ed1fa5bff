#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// The RC4 stream cipher of protocol obfuscation.
struct RC4_Key_Struct
{
    uint8_t state[256] = {};
    uint8_t x = 0;
    uint8_t y = 0;
};

constexpr size_t RC4_KEY_LENGTH = 16;
// Keystream bytes dropped after the key schedule: the first bytes of RC4 leak key material.
constexpr size_t RC4_DISCARD_LENGTH = 1024;

// Key schedule of a 16-byte key into `key`; unless told not to, the first 1,024 keystream bytes are discarded.
void RC4CreateKey(RC4_Key_Struct& key, const uint8_t* keyData, bool skipDiscard = false);
std::unique_ptr<RC4_Key_Struct> RC4CreateKey(const uint8_t* keyData, bool skipDiscard = false);
// XORs the keystream over `input` into `output`; with no input only the keystream advances. A null key does
// nothing.
void RC4Crypt(RC4_Key_Struct* key, const uint8_t* input, uint8_t* output, size_t length);
