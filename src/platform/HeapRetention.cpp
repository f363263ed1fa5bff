#include "platform/HeapRetention.h"

#include <malloc.h>

void RetainHeapForTransfers()
{
    // Setting one threshold stops the library from adjusting the other by itself, so both are set.
    mallopt(M_MMAP_THRESHOLD, HEAP_MAPPED_ABOVE);
    mallopt(M_TRIM_THRESHOLD, HEAP_RETAINED);
}

