/*
 * Stores a 20-byte digest in a file as bare bytes, with no length in front, and reads it back,
 * throwing endOfFile when fewer arrive.
 */
#include "core/crypto/AICHHash.h"

#include "core/crypto/HashCoding.h"
#include "core/io/FileDataIO.h"
#include "core/io/FileException.h"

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
