/*
 * Computes MD4 digests over input that may arrive in pieces. Add passes data to HashBlocks::Feed,
 * which buffers partial blocks and runs Compress on whole ones through a callback; Finish pads the
 * last block and writes the state out as the digest. These calls share state, buffer and
 * byteCount, so Reset must come before a new message once Finish has run. Hash does the whole
 * sequence on a local object.
 */
#include "core/crypto/MD4.h"

#include "core/crypto/HashBlocks.h"

using HashBlocks::LoadLE32;
using HashBlocks::Rotl;

namespace
{
constexpr uint32_t K2 = 0x5A827999;
constexpr uint32_t K3 = 0x6ED9EBA1;

// Each step waits on the word written by the step before (b). The round functions are written so that everything
// not depending on b is summed first: the majority of round 2 is (c & d) + (b & (c ^ d)) as the two terms never
// share a set bit, which leaves one operation on b before the final add and rotate.
#define MD4_F(a, b, c, d, x, s) a = Rotl(a + (x) + ((d) ^ ((b) & ((c) ^ (d)))), s)
#define MD4_G(a, b, c, d, x, s) a = Rotl(a + (x) + K2 + ((c) & (d)) + ((b) & ((c) ^ (d))), s)
#define MD4_H(a, b, c, d, x, s) a = Rotl(a + (x) + K3 + ((b) ^ ((c) ^ (d))), s)

// The chaining state stays in locals from block to block and is stored once at the end, so a count
// of 0 leaves it unchanged.
void Compress(uint32_t* state, const uint8_t* data, size_t blocks)
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks != 0; --blocks, data += HashBlocks::BLOCK_SIZE)
    {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = LoadLE32(data + 4 * i);
        const uint32_t aa = a, bb = b, cc = c, dd = d;

        // No values are moved between variables: the target steps through a, d, c, b by argument
        // order alone, and after four steps the names line up again.
        MD4_F(a, b, c, d, x[0], 3);
        MD4_F(d, a, b, c, x[1], 7);
        MD4_F(c, d, a, b, x[2], 11);
        MD4_F(b, c, d, a, x[3], 19);
        MD4_F(a, b, c, d, x[4], 3);
        MD4_F(d, a, b, c, x[5], 7);
        MD4_F(c, d, a, b, x[6], 11);
        MD4_F(b, c, d, a, x[7], 19);
        MD4_F(a, b, c, d, x[8], 3);
        MD4_F(d, a, b, c, x[9], 7);
        MD4_F(c, d, a, b, x[10], 11);
        MD4_F(b, c, d, a, x[11], 19);
        MD4_F(a, b, c, d, x[12], 3);
        MD4_F(d, a, b, c, x[13], 7);
        MD4_F(c, d, a, b, x[14], 11);
        MD4_F(b, c, d, a, x[15], 19);

        // Round 2 takes the words four apart (0, 4, 8, 12, then 1, 5, 9, 13). Every step uses the
        // result of the one before, so these lines cannot be reordered.
        MD4_G(a, b, c, d, x[0], 3);
        MD4_G(d, a, b, c, x[4], 5);
        MD4_G(c, d, a, b, x[8], 9);
        MD4_G(b, c, d, a, x[12], 13);
        MD4_G(a, b, c, d, x[1], 3);
        MD4_G(d, a, b, c, x[5], 5);
        MD4_G(c, d, a, b, x[9], 9);
        MD4_G(b, c, d, a, x[13], 13);
        MD4_G(a, b, c, d, x[2], 3);
        MD4_G(d, a, b, c, x[6], 5);
        MD4_G(c, d, a, b, x[10], 9);
        MD4_G(b, c, d, a, x[14], 13);
        MD4_G(a, b, c, d, x[3], 3);
        MD4_G(d, a, b, c, x[7], 5);
        MD4_G(c, d, a, b, x[11], 9);
        MD4_G(b, c, d, a, x[15], 13);

        MD4_H(a, b, c, d, x[0], 3);
        MD4_H(d, a, b, c, x[8], 9);
        MD4_H(c, d, a, b, x[4], 11);
        MD4_H(b, c, d, a, x[12], 15);
        MD4_H(a, b, c, d, x[2], 3);
        MD4_H(d, a, b, c, x[10], 9);
        MD4_H(c, d, a, b, x[6], 11);
        MD4_H(b, c, d, a, x[14], 15);
        MD4_H(a, b, c, d, x[1], 3);
        MD4_H(d, a, b, c, x[9], 9);
        MD4_H(c, d, a, b, x[5], 11);
        MD4_H(b, c, d, a, x[13], 15);
        MD4_H(a, b, c, d, x[3], 3);
        MD4_H(d, a, b, c, x[11], 9);
        MD4_H(c, d, a, b, x[7], 11);
        MD4_H(b, c, d, a, x[15], 15);

        // The 48 steps alone could be run backwards; adding the values from before the block
        // prevents that.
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

#undef MD4_H
#undef MD4_G
#undef MD4_F

// The closure keeps a bare pointer to state, so it must not outlive the object. Add and Finish use
// it only during their own call.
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
    // With a count of 0 the old bytes in buffer are ignored, so they need no clearing.
    byteCount = 0;
}

void CMD4::Add(const void* data, size_t size)
{
    HashBlocks::Feed(buffer, byteCount, static_cast<const uint8_t*>(data), size, Compressor(state));
}

void CMD4::Finish()
{
    // For a 34-byte message, 0x80 goes to offset 34, zeros follow up to offset 55, and the length
    // of 272 bits (0x110) is stored low byte first as 10 01. With 56 or more bytes waiting in the
    // buffer, padding runs into a second block.
    HashBlocks::Pad(buffer, byteCount, false, Compressor(state));
    for (int i = 0; i < 4; ++i)
        HashBlocks::StoreLE32(digest + 4 * i, state[i]);
}

void CMD4::Hash(const void* data, size_t size, uint8_t* out)
{
    CMD4 md4;
    md4.Add(data, size);
    md4.Finish();
    std::memcpy(out, md4.GetHash(), HASHSIZE);
}
