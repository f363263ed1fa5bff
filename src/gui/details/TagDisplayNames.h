#pragma once

#include <QString>

#include <cstdint>

class CTag;

// How tags read for the user: the detail sheets' meta data and the search results name and show them so.

// "Name", "Size", ... for a one-byte tag id; "Tag0x%02X" for an id without a name.
QString GetTagNameByID(uint8_t id);
// The id's name, else the tag's own text name, without a trailing ':'.
QString GetTagDisplayName(const CTag& tag);
// "Hash", "String", "Int32", ... or "<Unknown type 0x%02X>".
QString GetTagTypeName(uint8_t type);
QString GetTagValueText(const CTag& tag);
