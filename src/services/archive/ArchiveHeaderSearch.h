#pragma once

#include "services/archive/ArchiveInput.h"
#include "services/archive/ArchiveRepair.h"

#include <algorithm>
#include <optional>
#include <vector>

// Looks from the input's position, within limit bytes, for a header whose type byte stands typeOffset bytes into
// it, trying each candidate with read (header start, end of the search) until one passes its checks. The input
// is then where read left it. Gives up when the scan is cancelled.
template <typename Record, typename Reader>
std::optional<Record> FindArchiveHeader(CArchiveInput& input, ArchiveScanContext* context, uint64_t limit, uint8_t type,
                                        uint64_t typeOffset, Reader read)
{
    constexpr size_t SEARCH_BLOCK = 51200;
    const uint64_t begin = input.GetPosition();
    const uint64_t end = begin + limit;
    std::vector<unsigned char> block(SEARCH_BLOCK);
    for (uint64_t at = begin; at < end;)
    {
        input.Seek(at);
        const size_t got = input.Read(block.data(), size_t(std::min<uint64_t>(block.size(), end - at)));
        if (got == 0)
            return std::nullopt;
        for (size_t i = 0; i < got; ++i)
        {
            if (block[i] != type || at + i < begin + typeOffset)
                continue;
            if (context && !context->running)
                return std::nullopt;
            CArchiveRepair::ReportProgress(context, at + i);
            if (std::optional<Record> found = read(at + i - typeOffset, end))
                return found;
        }
        at += got;
    }
    return std::nullopt;
}
