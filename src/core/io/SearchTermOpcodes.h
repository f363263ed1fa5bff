#pragma once

#include <cstdint>

// The byte that opens each node of a search expression on the wire, in server and Kademlia searches alike.
constexpr uint8_t OP_BOOLEAN = 0x00;
constexpr uint8_t OP_STRING = 0x01;
constexpr uint8_t OP_METATAG = 0x02;
constexpr uint8_t OP_NUMERIC32 = 0x03;
constexpr uint8_t OP_NUMERIC64 = 0x08;

// The byte after OP_BOOLEAN: which operator joins the two operands that follow.
constexpr uint8_t OP_BOOLEAN_AND = 0x00;
constexpr uint8_t OP_BOOLEAN_OR = 0x01;
constexpr uint8_t OP_BOOLEAN_NOT = 0x02;
