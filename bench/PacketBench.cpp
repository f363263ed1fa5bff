/*
 * Measures reading and writing tags and packets in memory, with no socket or disk involved.
 * TagList writes a fixed list of eight tags, which BM_ParseTagList reads back directly and
 * BM_ReceivePacket reads out of a packet rebuilt from its wire bytes. BM_ParseTypedFields reads
 * bare integers without tags, and BM_BuildPacket goes the other way, from values to a finished
 * packet.
 */
#include "core/io/Opcodes.h"
#include "core/io/Packet.h"
#include "core/io/SafeMemFile.h"
#include "core/io/Tag.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
// A hello-like tag list: a name, a few integers of each width, a 64-bit size and a hash.
std::vector<unsigned char> TagList()
{
    const unsigned char hash[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    CSafeMemFile file;
    CTag::CTagString(0x01, QStringLiteral("some shared file name.avi")).WriteCompactTag(file, StrEncodingOptionalUtf8);
    CTag::CTagString(0x12, QStringLiteral("short")).WriteTagToFile(file, StrEncodingOptionalUtf8);
    CTag::CTagIntById(0x02, 734003200).WriteCompactTag(file);
    CTag::CTagIntById(0x0F, 4662).WriteCompactTag(file);
    CTag::CTagIntById(0x11, 60).WriteCompactTag(file);
    // Above 4,294,967,295, so the value does not fit in 32 bits.
    CTag::CTagIntById(0x3A, 5000000000ull, true).WriteCompactTag(file);
    CTag::CTagIntByName("version", 0x3C).WriteTagToFile(file);
    CTag::CTagHash(0x28, hash).WriteCompactTag(file);
    return std::vector<unsigned char>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

void BM_ParseTagList(benchmark::State& state)
{
    const std::vector<unsigned char> bytes = TagList();
    for (auto _ : state)
    {
        CSafeMemFile file(bytes.data(), bytes.size());
        // The 8 here, in the item count below and in BM_ReceivePacket must match the number of
        // tags TagList writes.
        for (int i = 0; i < 8; ++i)
            benchmark::DoNotOptimize(CTag::CTagFromFile(file, true));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    state.SetItemsProcessed(int64_t(state.iterations()) * 8);
}
BENCHMARK(BM_ParseTagList);

void BM_ParseTypedFields(benchmark::State& state)
{
    std::vector<unsigned char> bytes(4096, 0x5A);
    for (auto _ : state)
    {
        CSafeMemFile file(bytes.data(), bytes.size());
        uint64_t sum = 0;
        // A round takes 1 + 2 + 4 + 8 = 15 bytes, so 273 rounds use 4,095 of the 4,096 bytes. C++
        // leaves the order of the four reads open, but with equal bytes the sum comes out the
        // same.
        while (file.GetPosition() + 15 <= file.GetLength())
            sum += file.ReadUInt8() + file.ReadUInt16() + file.ReadUInt32() + file.ReadUInt64();
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 4096);
}
BENCHMARK(BM_ParseTypedFields);

void BM_ReceivePacket(benchmark::State& state)
{
    const std::vector<unsigned char> payload = TagList();
    std::vector<unsigned char> wire(6 + payload.size());
    // Serves only to lay out header and payload as wire bytes; the loop works from wire alone.
    Packet model(OP_HELLO, uint32_t(payload.size()), PROT_EDONKEY);
    std::copy(payload.begin(), payload.end(), model.GetPayload());
    std::copy(model.GetPacket(), model.GetPacket() + model.GetWireSize(), wire.begin());
    for (auto _ : state)
    {
        auto packet = Packet::PacketFromHeader(wire.data());
        auto block = std::unique_ptr<unsigned char[]>(new unsigned char[packet->GetSize()]);
        // The payload starts after the 6 header bytes. The block was sized from the header, so
        // that size must equal the payload's length.
        std::copy(wire.begin() + 6, wire.end(), block.get());
        packet->AdoptPayload(std::move(block));
        CSafeMemFile file(packet->GetPayload(), packet->GetSize());
        for (int i = 0; i < 8; ++i)
            benchmark::DoNotOptimize(CTag::CTagFromFile(file, true));
    }
    // Items are packets here, not tags.
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ReceivePacket);

void BM_BuildPacket(benchmark::State& state)
{
    for (auto _ : state)
    {
        CSafeMemFile file(64);
        CTag::CTagString(0x01, QStringLiteral("some shared file name.avi"))
            .WriteCompactTag(file, StrEncodingOptionalUtf8);
        CTag::CTagIntById(0x02, 734003200).WriteCompactTag(file);
        auto packet = Packet::PacketFromMemFile(file, PROT_EDONKEY, OP_HELLO);
        benchmark::DoNotOptimize(packet->GetPacket());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_BuildPacket);
} // namespace
