#pragma once

#include <exception>

namespace Kademlia
{
// Thrown by the Kademlia readers and writers: a read past the end, a write to a read-only buffer. Packet handlers
// and file loaders catch it around a whole datagram or record.
class CIOException final : public std::exception
{
public:
    static constexpr int ERR_READ_ONLY = 4;
    static constexpr int ERR_SHORT_FILE_READ = 6;
    static constexpr int ERR_END_OF_BUFFER = 7;

    explicit CIOException(int errorCause) : cause(errorCause) {}

    // The message every Kademlia I/O error shows, cut to the caller's buffer and terminated; true.
    bool GetErrorMessage(char* buffer, unsigned bufferSize, unsigned* helpContext = nullptr) const;
    const char* what() const noexcept override { return "Kademlia I/O error"; }

    int cause;
};
} // namespace Kademlia
