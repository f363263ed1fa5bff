// Feeds the input to the Kademlia store as its load_index.dat.
#include "FuzzKadStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzKadStore::Run("load_index.dat", data, size);
    return 0;
}
