#pragma once

#include "services/upnp/UPnPImpl.h"

#include <QObject>

#include <vector>

// The window the results of a port-mapping implementation are posted to; it keeps them in their order.
class CUPnPResultWindow final : public QObject
{
public:
    struct SResult
    {
        uint32_t message;
        int wParam;
        int lParam;
        bool operator==(const SResult&) const = default;
    };

    bool event(QEvent* event) override
    {
        if (event->type() != CUPnPResultEvent::EventType())
            return QObject::event(event);
        const auto* result = static_cast<const CUPnPResultEvent*>(event);
        results.push_back({result->message, result->wParam, result->lParam});
        return true;
    }

    std::vector<SResult> results;
};
