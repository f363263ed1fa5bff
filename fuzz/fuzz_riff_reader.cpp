// The header walk of RIFF files (AVI and WAVE) on arbitrary bytes.
#include "services/media/RiffReader.h"
#include "FuzzMediaReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzMediaReader(&GetRIFFHeaders, "input.avi", data, size);
    return 0;
}
