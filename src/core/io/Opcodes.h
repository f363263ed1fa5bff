#pragma once

#include <cstdint>

// Protocol bytes: the first byte of every TCP and UDP packet.
constexpr uint8_t PROT_EDONKEY = 0xE3;
constexpr uint8_t PROT_EXTENDED = 0xC5;
constexpr uint8_t PROT_PACKED = 0xD4;
constexpr uint8_t PROT_KAD = 0xE4;
constexpr uint8_t PROT_KAD_PACKED = 0xE5;

// The bytes of a block packet before its data: the file hash, then the start and end offsets, of 32 or 64 bits; the
// packed forms carry the start and the 32-bit length of the whole packed stream instead.
constexpr uint32_t BLOCK_HEADER_32 = 16 + 4 + 4;
constexpr uint32_t BLOCK_HEADER_64 = 16 + 8 + 8;
constexpr uint32_t PACKED_BLOCK_HEADER_32 = 16 + 4 + 4;
constexpr uint32_t PACKED_BLOCK_HEADER_64 = 16 + 8 + 4;

// Client opcodes of the eDonkey protocol.
constexpr uint8_t OP_HELLO = 0x01;
constexpr uint8_t OP_SENDINGPART = 0x46;
constexpr uint8_t OP_REQUESTPARTS = 0x47;
constexpr uint8_t OP_FILEREQANSNOFIL = 0x48;
constexpr uint8_t OP_END_OF_DOWNLOAD = 0x49;
constexpr uint8_t OP_ASKSHAREDFILES = 0x4A;
constexpr uint8_t OP_ASKSHAREDFILESANSWER = 0x4B;
constexpr uint8_t OP_HELLOANSWER = 0x4C;
constexpr uint8_t OP_CHANGE_CLIENT_ID = 0x4D;
constexpr uint8_t OP_MESSAGE = 0x4E;
constexpr uint8_t OP_SETREQFILEID = 0x4F;
constexpr uint8_t OP_FILESTATUS = 0x50;
constexpr uint8_t OP_HASHSETREQUEST = 0x51;
constexpr uint8_t OP_HASHSETANSWER = 0x52;
constexpr uint8_t OP_STARTUPLOADREQ = 0x54;
constexpr uint8_t OP_ACCEPTUPLOADREQ = 0x55;
constexpr uint8_t OP_CANCELTRANSFER = 0x56;
constexpr uint8_t OP_OUTOFPARTREQS = 0x57;
constexpr uint8_t OP_REQUESTFILENAME = 0x58;
constexpr uint8_t OP_REQFILENAMEANSWER = 0x59;
constexpr uint8_t OP_CHANGE_SLOT = 0x5B;
constexpr uint8_t OP_QUEUERANK = 0x5C;
constexpr uint8_t OP_ASKSHAREDDIRS = 0x5D;
constexpr uint8_t OP_ASKSHAREDFILESDIR = 0x5E;
constexpr uint8_t OP_ASKSHAREDDIRSANS = 0x5F;
constexpr uint8_t OP_ASKSHAREDFILESDIRANS = 0x60;
constexpr uint8_t OP_ASKSHAREDDENIEDANS = 0x61;

// Client opcodes of the extended protocol.
constexpr uint8_t OP_OVRIXINFO = 0x01;
constexpr uint8_t OP_OVRIXINFOANSWER = 0x02;
constexpr uint8_t OP_COMPRESSEDPART = 0x40;
constexpr uint8_t OP_QUEUERANKING = 0x60;
constexpr uint8_t OP_FILEDESC = 0x61;
constexpr uint8_t OP_REQUESTSOURCES = 0x81;
constexpr uint8_t OP_ANSWERSOURCES = 0x82;
constexpr uint8_t OP_REQUESTSOURCES2 = 0x83;
constexpr uint8_t OP_ANSWERSOURCES2 = 0x84;
constexpr uint8_t OP_PUBLICKEY = 0x85;
constexpr uint8_t OP_SIGNATURE = 0x86;
constexpr uint8_t OP_SECIDENTSTATE = 0x87;
constexpr uint8_t OP_REQUESTPREVIEW = 0x90;
constexpr uint8_t OP_PREVIEWANSWER = 0x91;
constexpr uint8_t OP_MULTIPACKET = 0x92;
constexpr uint8_t OP_MULTIPACKETANSWER = 0x93;
constexpr uint8_t OP_PEERCACHE_QUERY = 0x94;
constexpr uint8_t OP_PEERCACHE_ANSWER = 0x95;
constexpr uint8_t OP_PEERCACHE_ACK = 0x96;
constexpr uint8_t OP_PUBLICIP_REQ = 0x97;
constexpr uint8_t OP_PUBLICIP_ANSWER = 0x98;
constexpr uint8_t OP_CALLBACK = 0x99;
constexpr uint8_t OP_REASKCALLBACKTCP = 0x9A;
constexpr uint8_t OP_AICHREQUEST = 0x9B;
constexpr uint8_t OP_AICHANSWER = 0x9C;
constexpr uint8_t OP_AICHFILEHASHANS = 0x9D;
constexpr uint8_t OP_AICHFILEHASHREQ = 0x9E;
constexpr uint8_t OP_BUDDYPING = 0x9F;
constexpr uint8_t OP_BUDDYPONG = 0xA0;
constexpr uint8_t OP_COMPRESSEDPART_I64 = 0xA1;
constexpr uint8_t OP_SENDINGPART_I64 = 0xA2;
constexpr uint8_t OP_REQUESTPARTS_I64 = 0xA3;
constexpr uint8_t OP_MULTIPACKET_EXT = 0xA4;
constexpr uint8_t OP_CHATCAPTCHAREQ = 0xA5;
constexpr uint8_t OP_CHATCAPTCHARES = 0xA6;
constexpr uint8_t OP_FWCHECKUDPREQ = 0xA7;
constexpr uint8_t OP_KAD_FWTCPCHECK_ACK = 0xA8;
constexpr uint8_t OP_PORTTEST = 0xFE;

// Client-to-server and server-to-client opcodes (protocol 0xE3, TCP).
constexpr uint8_t OP_LOGINREQUEST = 0x01;
constexpr uint8_t OP_REJECT = 0x05;
constexpr uint8_t OP_GETSERVERLIST = 0x14;
constexpr uint8_t OP_OFFERFILES = 0x15;
constexpr uint8_t OP_SEARCHREQUEST = 0x16;
constexpr uint8_t OP_GETSOURCES = 0x19;
// The server passes it on to the low-id client it names, which then connects to us.
constexpr uint8_t OP_CALLBACKREQUEST = 0x1C;
constexpr uint8_t OP_QUERY_MORE_RESULT = 0x21;
constexpr uint8_t OP_GETSOURCES_OBFU = 0x23;
constexpr uint8_t OP_SERVERLIST = 0x32;
constexpr uint8_t OP_SEARCHRESULT = 0x33;
constexpr uint8_t OP_SERVERSTATUS = 0x34;
constexpr uint8_t OP_CALLBACKREQUESTED = 0x35;
constexpr uint8_t OP_CALLBACK_FAIL = 0x36;
constexpr uint8_t OP_SERVERMESSAGE = 0x38;
constexpr uint8_t OP_IDCHANGE = 0x40;
constexpr uint8_t OP_SERVERIDENT = 0x41;
constexpr uint8_t OP_FOUNDSOURCES = 0x42;
constexpr uint8_t OP_FOUNDSOURCES_OBFU = 0x44;

// Server datagrams (protocol 0xE3, UDP).
constexpr uint8_t OP_GLOBSEARCHREQ3 = 0x90;
constexpr uint8_t OP_GLOBSEARCHREQ2 = 0x92;
constexpr uint8_t OP_GLOBGETSOURCES2 = 0x94;
constexpr uint8_t OP_GLOBSERVSTATREQ = 0x96;
constexpr uint8_t OP_GLOBSERVSTATRES = 0x97;
constexpr uint8_t OP_GLOBSEARCHREQ = 0x98;
constexpr uint8_t OP_GLOBSEARCHRES = 0x99;
constexpr uint8_t OP_GLOBGETSOURCES = 0x9A;
constexpr uint8_t OP_GLOBFOUNDSOURCES = 0x9B;
constexpr uint8_t OP_SERVER_DESC_REQ = 0xA2;
constexpr uint8_t OP_SERVER_DESC_RES = 0xA3;

// Client datagrams of the extended protocol (UDP only).
constexpr uint8_t OP_REASKFILEPING = 0x90;
constexpr uint8_t OP_REASKACK = 0x91;
constexpr uint8_t OP_FILENOTFOUND = 0x92;
constexpr uint8_t OP_QUEUEFULL = 0x93;
constexpr uint8_t OP_REASKCALLBACKUDP = 0x94;
constexpr uint8_t OP_DIRECTCALLBACKREQ = 0x95;
