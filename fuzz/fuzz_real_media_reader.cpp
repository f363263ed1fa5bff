// The header walk of RealMedia files on arbitrary bytes.
#include "services/media/RealMediaReader.h"
#include "FuzzMediaReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzMediaReader(&GetRealMediaInfo, "input.rm", data, size);
    return 0;
}
