#pragma once

#include <QString>

#include <cstdint>

// Names for packet traces and logs; an unknown opcode is shown as "0x%02x".
QString GetEd2kOpcodeName(uint8_t opcode);
QString GetExtendedOpcodeName(uint8_t opcode);
QString FormatPacketDescription(uint8_t opcode, uint8_t protocol, uint32_t size);
