#pragma once

#include <atomic>
#include <mutex>

// What every hasher shares: the one process-wide hashing mutex, held for the whole of a file's hashing so that one
// file at most is hashed at a time, and the stop flag of the hashing that runs on the calling thread.
class CHashingControl final
{
public:
    CHashingControl() = delete;

    static std::mutex& GetHashingMutex();
    // Hashing yields to the program's other work: the calling thread runs below normal priority.
    static void LowerThreadPriority();
    // Whether the hashing on this thread should give up, checked between parts: its owner asked it to (only on a
    // thread that registered a flag), or the application is closing.
    static bool IsStopRequested();

    // Registers a stop flag for the calling thread while it lives.
    class CStopFlagScope final
    {
    public:
        explicit CStopFlagScope(const std::atomic<bool>& flag);
        CStopFlagScope(const CStopFlagScope&) = delete;
        CStopFlagScope& operator=(const CStopFlagScope&) = delete;
        ~CStopFlagScope();

    private:
        const std::atomic<bool>* previous = nullptr;
    };
};
