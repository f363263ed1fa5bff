#pragma once

#include <QString>

struct AVFormatContext;
struct AVStream;

// A media file opened by the FFmpeg demuxers with its streams' parameters read; the demuxers' own comments on odd
// files are silenced.
class CAvFormatInput final
{
public:
    // With a demuxer name only that demuxer is tried, so that files of other kinds are refused without probing.
    explicit CAvFormatInput(const QString& path, const char* demuxer = nullptr);
    ~CAvFormatInput();
    CAvFormatInput(const CAvFormatInput&) = delete;
    CAvFormatInput& operator=(const CAvFormatInput&) = delete;

    bool IsOpen() const { return context != nullptr; }
    const AVFormatContext& Context() const { return *context; }

private:
    AVFormatContext* context = nullptr;
};

// Frames per second of a video stream as the demuxer averages them; 0 when unknown.
double AverageFrameRate(const AVStream& stream);
