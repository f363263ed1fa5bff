#pragma once

#include <cstdint>

namespace Kademlia
{
// The opcodes of the Kademlia datagrams; KADEMLIA2_ names the second generation, KADEMLIA_ the legacy one.
constexpr uint8_t KADEMLIA_BOOTSTRAP_REQ = 0x00;
constexpr uint8_t KADEMLIA2_BOOTSTRAP_REQ = 0x01;
constexpr uint8_t KADEMLIA_BOOTSTRAP_RES = 0x08;
constexpr uint8_t KADEMLIA2_BOOTSTRAP_RES = 0x09;
constexpr uint8_t KADEMLIA_HELLO_REQ = 0x10;
constexpr uint8_t KADEMLIA2_HELLO_REQ = 0x11;
constexpr uint8_t KADEMLIA_HELLO_RES = 0x18;
constexpr uint8_t KADEMLIA2_HELLO_RES = 0x19;
constexpr uint8_t KADEMLIA_REQ = 0x20;
constexpr uint8_t KADEMLIA2_REQ = 0x21;
constexpr uint8_t KADEMLIA2_HELLO_RES_ACK = 0x22;
constexpr uint8_t KADEMLIA_RES = 0x28;
constexpr uint8_t KADEMLIA2_RES = 0x29;
constexpr uint8_t KADEMLIA_SEARCH_REQ = 0x30;
constexpr uint8_t KADEMLIA_SEARCH_NOTES_REQ = 0x32;
constexpr uint8_t KADEMLIA2_SEARCH_KEY_REQ = 0x33;
constexpr uint8_t KADEMLIA2_SEARCH_SOURCE_REQ = 0x34;
constexpr uint8_t KADEMLIA2_SEARCH_NOTES_REQ = 0x35;
constexpr uint8_t KADEMLIA_SEARCH_RES = 0x38;
constexpr uint8_t KADEMLIA_SEARCH_NOTES_RES = 0x3A;
constexpr uint8_t KADEMLIA2_SEARCH_RES = 0x3B;
constexpr uint8_t KADEMLIA_PUBLISH_REQ = 0x40;
constexpr uint8_t KADEMLIA_PUBLISH_NOTES_REQ = 0x42;
constexpr uint8_t KADEMLIA2_PUBLISH_KEY_REQ = 0x43;
constexpr uint8_t KADEMLIA2_PUBLISH_SOURCE_REQ = 0x44;
constexpr uint8_t KADEMLIA2_PUBLISH_NOTES_REQ = 0x45;
constexpr uint8_t KADEMLIA_PUBLISH_RES = 0x48;
constexpr uint8_t KADEMLIA_PUBLISH_NOTES_RES = 0x4A;
constexpr uint8_t KADEMLIA2_PUBLISH_RES = 0x4B;
// Only ever sent: the answer to a publish answer that asks for it.
constexpr uint8_t KADEMLIA2_PUBLISH_RES_ACK = 0x4C;
constexpr uint8_t KADEMLIA_FIREWALLED_REQ = 0x50;
constexpr uint8_t KADEMLIA_FINDBUDDY_REQ = 0x51;
constexpr uint8_t KADEMLIA_CALLBACK_REQ = 0x52;
constexpr uint8_t KADEMLIA_FIREWALLED2_REQ = 0x53;
constexpr uint8_t KADEMLIA_FIREWALLED_RES = 0x58;
constexpr uint8_t KADEMLIA_FIREWALLED_ACK_RES = 0x59;
constexpr uint8_t KADEMLIA_FINDBUDDY_RES = 0x5A;
constexpr uint8_t KADEMLIA2_PING = 0x60;
constexpr uint8_t KADEMLIA2_PONG = 0x61;
constexpr uint8_t KADEMLIA2_FIREWALLUDP = 0x62;

// The Kad protocol version this node speaks.
constexpr uint8_t KADEMLIA_VERSION = 0x08;
// Nodes from this version on take obfuscated datagrams and answer a ping with the port they saw.
constexpr uint8_t VERSION_OBFUSCATION = 6;

// A contact as the datagrams carry it: ID, IPv4 address, UDP and TCP port, version byte.
constexpr uint32_t CONTACT_RECORD_SIZE = 25;
} // namespace Kademlia
