#pragma once

#include <QString>

class ID3_Tag;

// Links a file's ID3v2 tag, else its ID3v1 tag, to id3lib's tag object. A v2 tag with a compressed frame is not
// handed to id3lib, whose unpacking allocates whatever size a frame claims and crashes on damaged data: such a file
// from a peer is read for its v1 tag only.
void LinkId3Tag(ID3_Tag& tag, const QString& path);
