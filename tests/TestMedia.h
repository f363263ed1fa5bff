#pragma once

#include <QByteArray>

inline QByteArray Id3Field(const char* text, int width)
{
    QByteArray field(text);
    field.resize(width, '\0');
    return field;
}

// MPEG-1 layer III frames of 128 kbit/s at 44.1 kHz, then an ID3v1 block: "TAG", title, artist, album (30 bytes
// each), year (4), comment (30), genre (1).
inline QByteArray Mp3WithId3v1(int frames, const char* title, const char* artist, const char* album)
{
    QByteArray frame(417, '\0');
    frame[0] = char(0xFF);
    frame[1] = char(0xFB);
    frame[2] = char(0x90);
    frame[3] = char(0x00);
    QByteArray data;
    for (int i = 0; i < frames; ++i)
        data += frame;
    data += "TAG" + Id3Field(title, 30) + Id3Field(artist, 30) + Id3Field(album, 30) + Id3Field("2001", 4) + Id3Field("", 30);
    data += char(0);
    return data;
}
