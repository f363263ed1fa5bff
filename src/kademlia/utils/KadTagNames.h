#pragma once

namespace Kademlia
{
// Names of the tags that the Kademlia code reads or writes itself: one byte each, the special ids of the tag
// table. Every other tag of a published entry travels unread.
inline constexpr char TAG_FILENAME[] = "\x01";
inline constexpr char TAG_FILESIZE[] = "\x02";
inline constexpr char TAG_FILETYPE[] = "\x03";
inline constexpr char TAG_FILEFORMAT[] = "\x04";
inline constexpr char TAG_PUBLISHINFO[] = "\x33";
// The hello's misc options: bit 0 UDP firewalled, bit 1 TCP firewalled, bit 2 ack wanted.
inline constexpr char TAG_KADMISCOPTIONS[] = "\xF2";
inline constexpr char TAG_SOURCEUPORT[] = "\xFC";
inline constexpr char TAG_SOURCEPORT[] = "\xFD";
inline constexpr char TAG_SOURCEIP[] = "\xFE";
inline constexpr char TAG_SOURCETYPE[] = "\xFF";
} // namespace Kademlia
