/*
 * Moves the 20 raw digest bytes to and from a file and renders them as Base32 text; a short read
 * throws endOfFile.
 */
#include "files/AICHHash.h"

#include "core/HashCoding.h"
#include "core/FileDataIO.h"
#include "core/FileException.h"

void CAICHHash::Read(CFileDataIO& file)
{
    if (file.Read(hash.data(), HASHSIZE) != HASHSIZE)
        throw CFileException(CFileException::endOfFile, 0, file.GetFilePath());
}

void CAICHHash::Write(CFileDataIO& file) const
{
    file.Write(hash.data(), HASHSIZE);
}

QString CAICHHash::GetBase32String() const
{
    return EncodeBase32Hash20(hash.data());
}
