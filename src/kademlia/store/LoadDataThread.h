#pragma once

#include "kademlia/store/Indexed.h"

#include <cstdint>
#include <thread>

namespace Kademlia
{
// Reads load_index.dat, key_index.dat and src_index.dat into a new store, below normal priority, then hands the
// store to the main thread by setting its loaded flag. Asked to abort, it stops before the next file, keyword,
// file or entry.
class CIndexed::CLoadDataThread final
{
public:
    // Clears the store's abort flag and starts reading.
    static std::thread StartLoadThread(CIndexed& store);

private:
    explicit CLoadDataThread(CIndexed& indexed) : store(indexed) {}

    void Run();
    bool Aborted() const { return store.abortLoading.load(std::memory_order_acquire); }
    void ReadLoadFile();
    void ReadKeyFile();
    // Whether the file could be opened.
    bool ReadSourceFile();

    CIndexed& store;
    uint32_t totalLoad = 0;
    uint32_t totalKeyword = 0;
    uint32_t totalSource = 0;
};
} // namespace Kademlia
