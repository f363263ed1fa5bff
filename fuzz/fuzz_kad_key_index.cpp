// Feeds the input to the Kademlia store as its key_index.dat.
#include "FuzzKadStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzKadStore::Run("key_index.dat", data, size);
    return 0;
}
