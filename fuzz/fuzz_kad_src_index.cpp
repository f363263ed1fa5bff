// Feeds the input to the Kademlia store as its src_index.dat.
#include "FuzzKadStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzKadStore::Run("src_index.dat", data, size);
    return 0;
}
