/*
 * Reads the input as back-to-back records and writes each to memory, so the writer meets whatever
 * values the reader let through.
 */
#include "core/io/FileException.h"
#include "core/io/SafeMemFile.h"
#include "files/known/KnownFile.h"

#include <cstddef>
#include <cstdint>

// A damaged known.met: records are read until the data runs out.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CSafeMemFile reader(data, size);
    // Only CFileException is an accepted end; any other exception escapes and the fuzzer reports a
    // crash.
    try
    {
        while (reader.GetPosition() < reader.GetLength())
        {
            CKnownFile file;
            file.ReadKnownRecord(reader);
            CSafeMemFile writer;
            file.WriteKnownRecord(writer);
        }
    }
    catch (const CFileException&)
    {
    }
    return 0;
}
