// Feeds arbitrary bytes to the Kademlia tag-list reader, the way a datagram's tail reaches it. Bit 0 of the first
// byte chooses the list reader (strict strings) or single tags with the lax decoding. Whatever reads writes back, and
// the written list reads again to the same tags.
#include "FuzzCheck.h"
#include "kademlia/utils/ByteIO.h"
#include "kademlia/utils/IOException.h"

#include <QString>

#include <cstring>
#include <memory>
#include <vector>

using namespace Kademlia;

namespace
{
bool ReadList(const uint8_t* data, size_t size, bool strict, TagList& tags)
{
    CByteIO in(data, uint32_t(size));
    try
    {
        // Lists read strictly; single tags are read either way.
        if (strict)
            in.ReadTagList(tags);
        else
            for (uint8_t count = in.ReadUInt8(); count > 0; --count)
                tags.push_back(in.readTag(false));
        return true;
    }
    catch (const CIOException&)
    {
    }
    catch (const QString&)
    {
    }
    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 65536)
        return 0;
    const bool strict = (data[0] & 1) != 0;
    // An exact copy, so that a read past the end is a fault the address checker sees.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size - 1 + 1]);
    std::memcpy(exact.get(), data + 1, size - 1);
    TagList tags;
    if (!ReadList(exact.get(), size - 1, strict, tags))
        return 0;

    // Texts from the code page may take up to three bytes for one read.
    std::vector<uint8_t> buffer(3 * size + 64);
    CByteIO out(buffer.data(), uint32_t(buffer.size()));
    out.WriteTagList(tags);
    TagList again;
    Check(ReadList(buffer.data(), out.GetUsed(), strict, again));
    Check(again.size() == tags.size());
    for (size_t i = 0; i < tags.size(); ++i)
    {
        Check(again[i]->type == tags[i]->type);
        Check(again[i]->name == tags[i]->name);
        Check(again[i]->GetInt() == tags[i]->GetInt());
        Check(again[i]->GetBsobSize() == tags[i]->GetBsobSize());
    }
    return 0;
}
