#pragma once

#include "core/io/LittleEndian.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

// The far end of a benchmark's peer connections: plain blocking sockets on a thread of their own, so that they
// cost the measured side nothing but the loopback.

inline bool ReadAll(int fd, uint8_t* out, size_t size)
{
    for (size_t done = 0; done < size;)
    {
        const ssize_t got = read(fd, out + done, size - done);
        if (got <= 0)
            return false;
        done += size_t(got);
    }
    return true;
}

inline bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    for (size_t done = 0; done < size;)
    {
        const ssize_t put = write(fd, data + done, size - done);
        if (put <= 0)
            return false;
        done += size_t(put);
    }
    return true;
}

// A listening socket on 127.0.0.1 at a free port; -1 when none could be made.
inline int ListenOnLoopback(int backlog, uint16_t& port)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener, backlog) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        if (listener >= 0)
            close(listener);
        return -1;
    }
    port = ntohs(address.sin_port);
    return listener;
}

// A peer that serves the first connection to its loopback port on a thread of its own; going away ends the wait
// and the session's blocking reads and writes.
class CBlockingPeerServer final
{
public:
    explicit CBlockingPeerServer(std::function<void(int connection)> session)
    {
        listener = ListenOnLoopback(1, port);
        worker = std::thread(
            [this, session = std::move(session)]
            {
                connection = accept(listener, nullptr, nullptr);
                if (connection >= 0)
                    session(connection);
            });
    }
    ~CBlockingPeerServer()
    {
        shutdown(listener, SHUT_RDWR);
        if (connection >= 0)
            shutdown(connection, SHUT_RDWR);
        worker.join();
        close(listener);
        if (connection >= 0)
            close(connection);
    }
    CBlockingPeerServer(const CBlockingPeerServer&) = delete;
    CBlockingPeerServer& operator=(const CBlockingPeerServer&) = delete;

    uint16_t Port() const { return port; }

private:
    uint16_t port = 0;
    int listener = -1;
    std::atomic<int> connection = -1;
    std::thread worker;
};

// One framed packet: the 6-byte header (protocol, length, opcode) and the payload after it.
inline bool ReadFrame(int fd, uint8_t (&header)[6], std::vector<uint8_t>& payload)
{
    if (!ReadAll(fd, header, 6))
        return false;
    const uint32_t length = LoadLittleEndian<uint32_t>(header + 1);
    if (length == 0)
        return false;
    payload.resize(length - 1);
    return ReadAll(fd, payload.data(), payload.size());
}

// The shortest hello answer: a user hash with our software's marks, id 127.0.0.1, no port, no tags, no server.
inline std::vector<uint8_t> MinimalHelloAnswer()
{
    std::vector<uint8_t> answer(16 + 4 + 2 + 4 + 4 + 2, 0);
    answer[0] = 0x40;
    answer[5] = 14;
    answer[14] = 111;
    StoreLittleEndian<uint32_t>(0x0100007F, answer.data() + 16);
    return answer;
}
