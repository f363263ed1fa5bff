#pragma once

#include "core/log/Log.h"
#include "core/log/LogService.h"
#include "core/log/LogSink.h"

#include <QString>
#include <QStringList>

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

    void AddLogText(uint32_t flags, const QString& text) override
    {
        lines.append(text);
        if (flags & (LogFlagWarning | LogFlagError))
            problems.append(text);
    }

    bool Contains(const QString& part) const
    {
        for (const QString& line : lines)
            if (line.contains(part))
                return true;
        return false;
    }

    QStringList lines;
    // The warnings and errors among them.
    QStringList problems;

private:
    const SLogOptions savedOptions = CLogService::Instance().Options();
};
