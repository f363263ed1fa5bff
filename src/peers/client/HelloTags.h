/*
 * Fixes the one-byte ids that tell apart the fields peers send about themselves in a hello or an
 * extended-info packet. Both sides must use the same numbers, so changing one makes the field
 * unreadable to other programs.
 */
#pragma once

#include <cstdint>

// The ids of the tags of a hello (and of the extended-info packets' tags, ET_).
constexpr uint8_t CT_NAME = 0x01;
constexpr uint8_t CT_PORT = 0x0F;
constexpr uint8_t CT_VERSION = 0x11;
constexpr uint8_t CT_MOD_VERSION = 0x55;
constexpr uint8_t CT_MOD_TAG = 0x85;
constexpr uint8_t CT_EXT_UDPPORTS = 0xF9;
constexpr uint8_t CT_EXT_MISCOPTIONS1 = 0xFA;
constexpr uint8_t CT_EXT_VERSION = 0xFB;
constexpr uint8_t CT_EXT_BUDDYIP = 0xFC;
constexpr uint8_t CT_EXT_BUDDYUDP = 0xFD;
constexpr uint8_t CT_EXT_MISCOPTIONS2 = 0xFE;

// None of these values equals a CT_ id above.
constexpr uint8_t ET_COMPRESSION = 0x20;
constexpr uint8_t ET_UDPPORT = 0x21;
constexpr uint8_t ET_UDPVER = 0x22;
constexpr uint8_t ET_SOURCEEXCHANGE = 0x23;
constexpr uint8_t ET_COMMENTS = 0x24;
constexpr uint8_t ET_EXTENDEDREQUEST = 0x25;
constexpr uint8_t ET_COMPATIBLECLIENT = 0x26;
constexpr uint8_t ET_FEATURES = 0x27;
