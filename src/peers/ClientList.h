#pragma once

#include <cstddef>

// Every peer the program knows in this run. Until peers are connected it knows none.
class CClientList final
{
public:
    CClientList() = default;
    CClientList(const CClientList&) = delete;
    CClientList& operator=(const CClientList&) = delete;

    size_t GetClientCount() const { return 0; }
};
