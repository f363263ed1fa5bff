/*
 * Shuffles a 256-entry permutation by the key, then draws keystream bytes from it. The permutation
 * and both indices stay in the key struct between calls, so data split over several calls gives
 * the same bytes as one call.
 */
#include "core/crypto/RC4.h"

#include <utility>

void RC4CreateKey(RC4_Key_Struct& key, const uint8_t* keyData, bool skipDiscard)
{
    for (int i = 0; i < 256; ++i)
        key.state[i] = static_cast<uint8_t>(i);
    key.x = 0;
    key.y = 0;
    uint8_t j = 0;
    for (int i = 0; i < 256; ++i)
    {
        // The cast wraps j modulo 256, and the key repeats: i = 16 uses keyData[0] again.
        j = static_cast<uint8_t>(j + key.state[i] + keyData[i % RC4_KEY_LENGTH]);
        std::swap(key.state[i], key.state[j]);
    }
    if (!skipDiscard)
        RC4Crypt(&key, nullptr, nullptr, RC4_DISCARD_LENGTH);
}

std::unique_ptr<RC4_Key_Struct> RC4CreateKey(const uint8_t* keyData, bool skipDiscard)
{
    auto key = std::make_unique<RC4_Key_Struct>();
    RC4CreateKey(*key, keyData, skipDiscard);
    return key;
}

void RC4Crypt(RC4_Key_Struct* key, const uint8_t* input, uint8_t* output, size_t length)
{
    if (key == nullptr)
        return;
    uint8_t x = key->x;
    uint8_t y = key->y;
    for (size_t i = 0; i < length; ++i)
    {
        x = static_cast<uint8_t>(x + 1);
        y = static_cast<uint8_t>(y + key->state[x]);
        std::swap(key->state[x], key->state[y]);
        const uint8_t keystream = key->state[static_cast<uint8_t>(key->state[x] + key->state[y])];
        // Without input, output is not touched either, which lets RC4CreateKey pass null for both.
        if (input != nullptr)
            output[i] = input[i] ^ keystream;
    }
    key->x = x;
    key->y = y;
}
