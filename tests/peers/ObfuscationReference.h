#pragma once

#include "TestPaths.h"

#include "TestTools.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>

// The reference peer of scripts/obfuscation_reference.py: one request, one answer, byte strings as hex.
inline QJsonObject RunObfuscationReference(const QJsonObject& request)
{
    const QByteArray out =
        RunTool(QStringLiteral("python3"), {QStringLiteral(OVRIX_SOURCE_DIR "/scripts/obfuscation_reference.py")},
                QJsonDocument(request).toJson(QJsonDocument::Compact));
    return QJsonDocument::fromJson(out).object();
}

inline QString Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

inline QByteArray FromHex(const QJsonValue& value)
{
    return QByteArray::fromHex(value.toString().toLatin1());
}

// Random draws a test fixes: a request of n bytes takes the next queued block of that size, else a counting
// pattern, so a run is the same every time.
class CScriptedRandom final
{
public:
    void Queue(const QByteArray& block) { state->queued[size_t(block.size())].push_back(block); }
    void QueueByte(int value) { Queue(QByteArray(1, char(value))); }
    size_t Draws(size_t size) const { return state->draws[size]; }

    std::function<void(uint8_t*, size_t)> Source() const
    {
        return [s = state](uint8_t* out, size_t size)
        {
            ++s->draws[size];
            auto& queue = s->queued[size];
            if (!queue.empty())
            {
                std::copy(queue.front().begin(), queue.front().end(), out);
                queue.pop_front();
                return;
            }
            for (size_t i = 0; i < size; ++i)
                out[i] = s->next++;
        };
    }

private:
    struct State
    {
        std::map<size_t, std::deque<QByteArray>> queued;
        std::map<size_t, size_t> draws;
        uint8_t next = 0x30;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};
