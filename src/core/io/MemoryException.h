#pragma once

#include <new>

// Thrown where memory for file data cannot be had, or a memory file over a caller's buffer is written to. It is an
// allocation failure, so whoever catches std::bad_alloc catches it too.
class CMemoryException final : public std::bad_alloc
{
public:
    const char* what() const noexcept override { return "memory exception"; }
};
