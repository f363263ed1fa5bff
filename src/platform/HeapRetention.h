#pragma once

// Received data passes through short-lived buffers of up to a block (180 KB) each, and a tick's worth of them
// (tens of MB at full speed) is freed at once when the write buffer is flushed. With the C library's default
// thresholds that memory goes back to the system after each flush and every byte of the next tick lands in fresh
// pages, which the kernel has to fault in and clear first: about a third of the receiving thread's time at full
// speed. This keeps blocks and part-sized buffers on the heap and up to HEAP_RETAINED bytes of freed heap for reuse.
// Called once at start-up, before any thread runs.
void RetainHeapForTransfers();

// Freed heap kept for reuse at most; beyond this the rest goes back to the system.
constexpr int HEAP_RETAINED = 64 * 1024 * 1024;
// Allocations up to this size come from the heap, not from mappings of their own.
constexpr int HEAP_MAPPED_ABOVE = 16 * 1024 * 1024;

