#include "core/io/FileException.h"
#include "core/io/SafeMemFile.h"
#include "files/hashing/AICHFileHashSet.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Recovery data arrives from peers: the first bytes choose the file size and the part, the rest is the answer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    uint32_t sizeSeed;
    std::memcpy(&sizeSeed, data, 4);
    const uint64_t fileSize = 1 + sizeSeed % (5 * ED2K_PART_SIZE);
    const uint64_t partStart = (data[4] % (fileSize / ED2K_PART_SIZE + 1)) * ED2K_PART_SIZE;
    CAICHFileHashSet set(nullptr);
    set.SetFileSize(fileSize);
    set.SetMasterHash(CAICHHash(), AICHStatusTrusted);
    CSafeMemFile reader(data + 5, size - 5);
    try
    {
        set.ParseRecoveryData(partStart, reader);
    }
    catch (const CFileException&)
    {
    }
    return 0;
}
