#pragma once

#include <QString>

// The pop-up notifications of the headless program: there is no pop-up to show, but the kinds that are mailed
// (3 download finished, 5 important error) go to the mail notifier when their setting is on.
class CAppPopupNotifier final
{
public:
    static constexpr int KIND_DOWNLOAD_FINISHED = 3;
    static constexpr int KIND_IMPORTANT_ERROR = 5;

    CAppPopupNotifier() = delete;

    static void Show(int kind, const QString& text);
};
