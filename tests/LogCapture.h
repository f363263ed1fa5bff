#pragma once

#include "core/log/Log.h"
#include "core/log/LogService.h"
#include "core/log/LogSink.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// Collects the lines the log front end hands out while it lives, debug lines included.
class CLogCapture final : public ILogSink
{
public:
    CLogCapture()
    {
        SLogOptions options = savedOptions;
        options.verbose = true;
        options.debugLogLevel = 0;
        CLogService::Instance().SetOptions(options);
        CLogService::Instance().SetSink(this);
    }
    ~CLogCapture() override
    {
        CLogService::Instance().SetSink(nullptr);
        CLogService::Instance().SetOptions(savedOptions);
    }
    CLogCapture(const CLogCapture&) = delete;
    CLogCapture& operator=(const CLogCapture&) = delete;

    void OutputLogLine(uint32_t flags, const QString& text) override
    {
        lines.append(text);
        flagsOf.push_back(flags);
        if (flags & (LogFlagWarning | LogFlagError))
            problems.append(text);
    }

    void Clear()
    {
        lines.clear();
        flagsOf.clear();
        problems.clear();
    }

    bool Contains(const QString& part) const
    {
        for (const QString& line : lines)
            if (line.contains(part))
                return true;
        return false;
    }

    QStringList lines;
    // The flags each line came with, in the same order.
    std::vector<uint32_t> flagsOf;
    // The warnings and errors among them.
    QStringList problems;

private:
    const SLogOptions savedOptions = CLogService::Instance().Options();
};
