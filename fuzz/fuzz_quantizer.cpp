#include "FuzzCheck.h"
#include "services/Quantizer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The bitmaps come from frames of videos peers sent. Whatever the header claims, nothing is read past the
// buffer (the sanitizer sees a copy of exactly its size), a refused bitmap adds nothing, and the palette never
// holds more than 256 colours.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bitmap(data, data + size);
    CQuantizer quantizer;
    const bool read = quantizer.ProcessImage(bitmap.data(), bitmap.size());
    Check(quantizer.GetColorCount() <= CQuantizer::MAX_COLOURS);
    Check(read || quantizer.GetColorCount() == 0);
    CQuantizer::Palette palette{};
    quantizer.SetColorTable(palette);
    return 0;
}
