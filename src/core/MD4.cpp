/*
 * Computes MD4 digests over data that may arrive in pieces. Reset sets the start state, Add feeds
 * bytes through the shared block buffer into Compress, and Finish pads the rest and writes the
 * digest. Buffer, byte count and state carry over between Add calls, so one object serves one
 * message at a time.
 */
#include "core/MD4.h"

#include "core/HashBlocks.h"

using HashBlocks::LoadLE32;
using HashBlocks::Rotl;

namespace
{
// The three round functions; G is the majority written so that its two halves can run in parallel.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z)
{
    // Picks bits without a branch: where x is 1 the result is y, elsewhere z.
    return z ^ (x & (y ^ z));
}

inline uint32_t G(uint32_t x, uint32_t y, uint32_t z)
{
    // The halves never share a set bit, since x & y needs equal bits and x ^ y different ones, so
    // the addition cannot carry and equals an OR.
    return (x & y) + (z & (x ^ y));
}

inline uint32_t H(uint32_t x, uint32_t y, uint32_t z)
{
    return x ^ y ^ z;
}

// The additive constants of rounds two and three; round one adds none.
constexpr uint32_t K2 = 0x5A827999;
constexpr uint32_t K3 = 0x6ED9EBA1;

// Each step overwrites only its first register; the calls rotate the register names instead of
// moving values.
#define MD4_STEP(f, a, b, c, d, x, s) a = Rotl(a + f(b, c, d) + (x), s)

// Runs whole blocks only and keeps the state in locals until the end; a count of zero leaves it
// unchanged.
void Compress(uint32_t* state, const uint8_t* data, size_t blocks)
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks != 0; --blocks, data += HashBlocks::BLOCK_SIZE)
    {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = LoadLE32(data + 4 * i);
        // The values from before this block, added back after the three rounds.
        const uint32_t aa = a, bb = b, cc = c, dd = d;

        MD4_STEP(F, a, b, c, d, x[0], 3);
        MD4_STEP(F, d, a, b, c, x[1], 7);
        MD4_STEP(F, c, d, a, b, x[2], 11);
        MD4_STEP(F, b, c, d, a, x[3], 19);
        MD4_STEP(F, a, b, c, d, x[4], 3);
        MD4_STEP(F, d, a, b, c, x[5], 7);
        MD4_STEP(F, c, d, a, b, x[6], 11);
        MD4_STEP(F, b, c, d, a, x[7], 19);
        MD4_STEP(F, a, b, c, d, x[8], 3);
        MD4_STEP(F, d, a, b, c, x[9], 7);
        MD4_STEP(F, c, d, a, b, x[10], 11);
        MD4_STEP(F, b, c, d, a, x[11], 19);
        MD4_STEP(F, a, b, c, d, x[12], 3);
        MD4_STEP(F, d, a, b, c, x[13], 7);
        MD4_STEP(F, c, d, a, b, x[14], 11);
        MD4_STEP(F, b, c, d, a, x[15], 19);

        // Round two takes the words in steps of four: 0, 4, 8, 12, then 1, 5, 9, 13.
        MD4_STEP(G, a, b, c, d, x[0] + K2, 3);
        MD4_STEP(G, d, a, b, c, x[4] + K2, 5);
        MD4_STEP(G, c, d, a, b, x[8] + K2, 9);
        MD4_STEP(G, b, c, d, a, x[12] + K2, 13);
        MD4_STEP(G, a, b, c, d, x[1] + K2, 3);
        MD4_STEP(G, d, a, b, c, x[5] + K2, 5);
        MD4_STEP(G, c, d, a, b, x[9] + K2, 9);
        MD4_STEP(G, b, c, d, a, x[13] + K2, 13);
        MD4_STEP(G, a, b, c, d, x[2] + K2, 3);
        MD4_STEP(G, d, a, b, c, x[6] + K2, 5);
        MD4_STEP(G, c, d, a, b, x[10] + K2, 9);
        MD4_STEP(G, b, c, d, a, x[14] + K2, 13);
        MD4_STEP(G, a, b, c, d, x[3] + K2, 3);
        MD4_STEP(G, d, a, b, c, x[7] + K2, 5);
        MD4_STEP(G, c, d, a, b, x[11] + K2, 9);
        MD4_STEP(G, b, c, d, a, x[15] + K2, 13);

        // Round three takes the words by bit-reversed index: position 1 (0001) uses word 8 (1000),
        // position 2 uses word 4.
        MD4_STEP(H, a, b, c, d, x[0] + K3, 3);
        MD4_STEP(H, d, a, b, c, x[8] + K3, 9);
        MD4_STEP(H, c, d, a, b, x[4] + K3, 11);
        MD4_STEP(H, b, c, d, a, x[12] + K3, 15);
        MD4_STEP(H, a, b, c, d, x[2] + K3, 3);
        MD4_STEP(H, d, a, b, c, x[10] + K3, 9);
        MD4_STEP(H, c, d, a, b, x[6] + K3, 11);
        MD4_STEP(H, b, c, d, a, x[14] + K3, 15);
        MD4_STEP(H, a, b, c, d, x[1] + K3, 3);
        MD4_STEP(H, d, a, b, c, x[9] + K3, 9);
        MD4_STEP(H, c, d, a, b, x[5] + K3, 11);
        MD4_STEP(H, b, c, d, a, x[13] + K3, 15);
        MD4_STEP(H, a, b, c, d, x[3] + K3, 3);
        MD4_STEP(H, d, a, b, c, x[11] + K3, 9);
        MD4_STEP(H, c, d, a, b, x[7] + K3, 11);
        MD4_STEP(H, b, c, d, a, x[15] + K3, 15);

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef MD4_STEP

// The lambda holds only the pointer, so the state must outlive it.
auto Compressor(uint32_t* state)
{
    return [state](const uint8_t* blocks, size_t count) { Compress(state, blocks, count); };
}
} // namespace

void CMD4::Reset()
{
    state[0] = 0x67452301;
    state[1] = 0xEFCDAB89;
    state[2] = 0x98BADCFE;
    state[3] = 0x10325476;
    byteCount = 0;
}

void CMD4::Add(const void* data, size_t size)
{
    HashBlocks::Feed(buffer, byteCount, static_cast<const uint8_t*>(data), size, Compressor(state));
}

// Padding goes through the same state, so call Reset before hashing another message.
void CMD4::Finish()
{
    HashBlocks::Pad(buffer, byteCount, false, Compressor(state));
    // Words are stored lowest byte first: 0x67452301 would become 01 23 45 67.
    for (int i = 0; i < 4; ++i)
        HashBlocks::StoreLE32(digest + 4 * i, state[i]);
}

// One-shot form; out must have room for HASHSIZE bytes.
void CMD4::Hash(const void* data, size_t size, uint8_t* out)
{
    CMD4 md4;
    md4.Add(data, size);
    md4.Finish();
    std::memcpy(out, md4.GetHash(), HASHSIZE);
}
