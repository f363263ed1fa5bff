#pragma once

#include "core/settings/PreferenceKeys.h"

#include <QString>

#include <optional>

// The kinds of pop-up notification: which setting wants each, its sound event, whether its sound may interrupt
// a playing one, and whether it is also mailed.
class CAppPopupNotifier final
{
public:
    static constexpr int KIND_PLAIN = 1;
    static constexpr int KIND_CHAT = 2;
    static constexpr int KIND_DOWNLOAD_FINISHED = 3;
    static constexpr int KIND_LOG = 4;
    static constexpr int KIND_IMPORTANT_ERROR = 5;
    static constexpr int KIND_NEW_VERSION = 6;
    static constexpr int KIND_DOWNLOAD_ADDED = 7;

    struct SKind
    {
        int kind;
        std::optional<EPref> condition; // none: always
        const char* soundEvent;         // null: none
        bool important;
        bool mailed;
    };

    CAppPopupNotifier() = delete;

    // Null for a kind that is none of the above.
    static const SKind* Find(int kind);
    // The kind's setting is on (a plain pop-up always is).
    static bool IsWanted(int kind);
};
