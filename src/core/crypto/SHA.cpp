/*
 * Compresses 64-byte blocks into five 32-bit words, either with plain integer code or with the x86
 * SHA instructions, and builds an incremental digest on top. The first call to Active picks the
 * implementation and later calls return the same one. Add and Finish hand HashBlocks the buffer,
 * the byte count and a callable bound to the state. A digest takes a fresh or Reset object, then
 * the Add calls in message order, then Finish, which pads and copies the state out.
 */
#include "core/crypto/SHA.h"

#include "core/crypto/HashBlocks.h"
#include "core/crypto/SHA1Compress.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>

#include <utility>
#define OVRIX_SHA_X86 1
#endif

using HashBlocks::LoadBE32;
using HashBlocks::Rotl;

// The message schedule rolls through 16 words: w[t & 15] becomes W[t] for t >= 16.
#define SHA1_SCHEDULE(t) (w[(t)&15] = Rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1))
// Instead of moving five variables along, a step adds the new value into e and rotates b in place;
// the next step then names the variables one place further on. wt must be expanded just once,
// because SHA1_SCHEDULE writes to w.
#define SHA1_STEP(f, k, a, b, c, d, e, wt)                                                                             \
    do                                                                                                                 \
    {                                                                                                                  \
        e += Rotl(a, 5) + (f) + (k) + (wt);                                                                            \
        b = Rotl(b, 30);                                                                                               \
    } while (0)
// Takes the bit of c where b is 1 and that of d where b is 0, without needing a NOT.
#define SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
// Majority of the three bits. The two terms never have the same bit set, so + gives what | would
// and cannot carry.
#define SHA1_F3(b, c, d) (((b) & (c)) + ((d) & ((b) ^ (c))))
// Five steps rotate the roles of a..e back to where they started.
#define SHA1_FIVE(f, k, t, W)                                                                                          \
    SHA1_STEP(f(b, c, d), k, a, b, c, d, e, W(t));                                                                     \
    SHA1_STEP(f(a, b, c), k, e, a, b, c, d, W((t) + 1));                                                               \
    SHA1_STEP(f(e, a, b), k, d, e, a, b, c, W((t) + 2));                                                               \
    SHA1_STEP(f(d, e, a), k, c, d, e, a, b, W((t) + 3));                                                               \
    SHA1_STEP(f(c, d, e), k, b, c, d, e, a, W((t) + 4))
// Gives the first 15 steps, whose words come straight from the block, the same call form as
// SHA1_SCHEDULE.
#define SHA1_LOADED(t) w[t]

void SHA1Compress::Portable(uint32_t* state, const uint8_t* data, size_t blocks)
{
    constexpr uint32_t K1 = 0x5A827999, K2 = 0x6ED9EBA1, K3 = 0x8F1BBCDC, K4 = 0xCA62C1D6;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (; blocks != 0; --blocks, data += HashBlocks::BLOCK_SIZE)
    {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i)
            w[i] = LoadBE32(data + 4 * i);
        // The state before the block is added back after the 80 steps, as SHA-1 requires.
        const uint32_t aa = a, bb = b, cc = c, dd = d, ee = e;

        SHA1_FIVE(SHA1_F1, K1, 0, SHA1_LOADED);
        SHA1_FIVE(SHA1_F1, K1, 5, SHA1_LOADED);
        SHA1_FIVE(SHA1_F1, K1, 10, SHA1_LOADED);
        // Written out singly because the word source changes inside this group of five: step 15
        // uses the last loaded word, step 16 the first computed one.
        SHA1_STEP(SHA1_F1(b, c, d), K1, a, b, c, d, e, w[15]);
        SHA1_STEP(SHA1_F1(a, b, c), K1, e, a, b, c, d, SHA1_SCHEDULE(16));
        SHA1_STEP(SHA1_F1(e, a, b), K1, d, e, a, b, c, SHA1_SCHEDULE(17));
        SHA1_STEP(SHA1_F1(d, e, a), K1, c, d, e, a, b, SHA1_SCHEDULE(18));
        SHA1_STEP(SHA1_F1(c, d, e), K1, b, c, d, e, a, SHA1_SCHEDULE(19));

        SHA1_FIVE(SHA1_F2, K2, 20, SHA1_SCHEDULE);
        SHA1_FIVE(SHA1_F2, K2, 25, SHA1_SCHEDULE);
        SHA1_FIVE(SHA1_F2, K2, 30, SHA1_SCHEDULE);
        SHA1_FIVE(SHA1_F2, K2, 35, SHA1_SCHEDULE);
        SHA1_FIVE(SHA1_F3, K3, 40, SHA1_SCHEDULE);
        SHA1_FIVE(SHA1_F3, K3, 45, SHA1_SCHEDULE);
        SHA1_FIVE(SHA1_F3, K3, 50, SHA1_SCHEDULE);
        SHA1_FIVE(SHA1_F3, K3, 55, SHA1_SCHEDULE);
        SHA1_FIVE(SHA1_F2, K4, 60, SHA1_SCHEDULE);
        SHA1_FIVE(SHA1_F2, K4, 65, SHA1_SCHEDULE);
        SHA1_FIVE(SHA1_F2, K4, 70, SHA1_SCHEDULE);
        SHA1_FIVE(SHA1_F2, K4, 75, SHA1_SCHEDULE);

        a += aa;
        b += bb;
        c += cc;
        d += dd;
        e += ee;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
    state[4] = e;
}

#undef SHA1_LOADED
#undef SHA1_FIVE
#undef SHA1_F3
#undef SHA1_F2
#undef SHA1_F1
#undef SHA1_STEP
#undef SHA1_SCHEDULE

namespace
{
#ifdef OVRIX_SHA_X86
// Allows these instructions in the marked functions alone, so the rest of the program still runs
// on processors without them. Such a function may be called only after CpuHasShaExtensions
// returned true.
#define SHA_NI_TARGET gnu::target("sha,sse4.1,ssse3")

// One group of four rounds. m[] rolls the schedule: on entry m[G % 4] holds the words of group G - 4 and is
// replaced by those of group G. `e` carries the fifth word for the group, `previous` the state before it.
template <int G>
[[gnu::always_inline, SHA_NI_TARGET]] inline void ShaNiGroup(__m128i& abcd, __m128i& e, __m128i& previous, __m128i* m)
{
    // For G = 4, words 0-3 in m[0] become words 16-19, computed from m[0] to m[3]. sha1msg2 does
    // the final rotation and also covers the dependency inside the group, as word 19 needs word
    // 16.
    if constexpr (G >= 4)
        m[G % 4] = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(m[G % 4], m[(G + 1) % 4]), m[(G + 2) % 4]),
                                      m[(G + 3) % 4]);
    // In group 0, e holds the fifth word in its top lane and zeros below, so a plain add reaches
    // only the block's first word. Later groups derive the fifth word from the a of four rounds
    // earlier, rotated by 30.
    if constexpr (G == 0)
        e = _mm_add_epi32(e, m[0]);
    else
        e = _mm_sha1nexte_epu32(previous, m[G % 4]);
    previous = abcd;
    // G / 5 selects the round function and constant: groups 0-4 give 0, groups 15-19 give 3. The
    // instruction adds the constant itself, so it appears nowhere here.
    abcd = _mm_sha1rnds4_epu32(abcd, e, G / 5);
}

template <int... G>
[[gnu::always_inline, SHA_NI_TARGET]] inline void ShaNiRounds(__m128i& abcd, __m128i& e, __m128i& previous, __m128i* m,
                                                              std::integer_sequence<int, G...>)
{
    (ShaNiGroup<G>(abcd, e, previous, m), ...);
}

[[SHA_NI_TARGET]] void CompressShaNi(uint32_t* state, const uint8_t* data, size_t blocks)
{
    // Reverses the 16 bytes: each word becomes big-endian and the first word lands in the top lane.
    const __m128i byteOrder = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
    // 0x1B reverses the four lanes, putting state[0] in the top lane as the SHA instructions
    // expect; the same shuffle undoes it before the store.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    for (; blocks != 0; --blocks, data += HashBlocks::BLOCK_SIZE)
    {
        const __m128i abcdStart = abcd, eStart = e0;
        __m128i m[4];
        for (int i = 0; i < 4; ++i)
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteOrder);
        __m128i previous = abcd;
        ShaNiRounds(abcd, e0, previous, m, std::make_integer_sequence<int, 20>());
        // previous now holds the state before the last group, whose a rotated by 30 is the final
        // fifth word. The same instruction adds it to the starting value, and the lower lanes stay
        // zero for the next block's group 0.
        e0 = _mm_sha1nexte_epu32(previous, eStart);
        abcd = _mm_add_epi32(abcd, abcdStart);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

// SSSE3 and SSE4.1 are checked as well, because CompressShaNi also uses the byte shuffle and the
// lane extract. A processor that does not offer one of the CPUID leaves counts as lacking the
// extensions.
bool CpuHasShaExtensions()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    const bool ssse3 = ecx & bit_SSSE3, sse41 = ecx & bit_SSE4_1;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return false;
    return ssse3 && sse41 && (ebx & bit_SHA);
}
#else
bool CpuHasShaExtensions()
{
    return false;
}
#endif

} // namespace

SHA1Compress::Function SHA1Compress::ShaExtensions()
{
#ifdef OVRIX_SHA_X86
    if (CpuHasShaExtensions())
        return CompressShaNi;
#endif
    return nullptr;
}

SHA1Compress::Function SHA1Compress::Active()
{
    // Chosen once; a function-local static is initialised thread-safely.
    static const Function compress = ShaExtensions() ? ShaExtensions() : Portable;
    return compress;
}

namespace
{
// The callable keeps a bare pointer to the state, so it must not outlive the CSHA object it was
// made for.
auto Compressor(uint32_t* state)
{
    return [state, compress = SHA1Compress::Active()](const uint8_t* blocks, size_t count)
    { compress(state, blocks, count); };
}
} // namespace

void CSHA::Reset()
{
    state[0] = 0x67452301;
    state[1] = 0xEFCDAB89;
    state[2] = 0x98BADCFE;
    state[3] = 0x10325476;
    state[4] = 0xC3D2E1F0;
    byteCount = 0;
}

void CSHA::Add(const void* data, size_t size)
{
    HashBlocks::Feed(buffer, byteCount, static_cast<const uint8_t*>(data), size, Compressor(state));
}

void CSHA::Finish(CAICHHash& hash)
{
    HashBlocks::Pad(buffer, byteCount, true, Compressor(state));
    GetHash(hash);
}

// Writes each word high byte first: 0x67452301 becomes 67 45 23 01. Before Finish this is only the
// intermediate state, without the bytes still waiting in the buffer.
void CSHA::GetHash(CAICHHash& hash) const
{
    for (int i = 0; i < 5; ++i)
        HashBlocks::StoreBE32(hash.GetRawHash() + 4 * i, state[i]);
}

CAICHHash CSHA::Hash(const void* data, size_t size)
{
    CSHA sha;
    sha.Add(data, size);
    CAICHHash hash;
    sha.Finish(hash);
    return hash;
}

bool CSHA::UsesShaExtensions()
{
    return SHA1Compress::Active() != SHA1Compress::Portable;
}
