#pragma once

#include <cstdint>

class CUpDownClient;

// What the transfer window shows of the upload queue; the window implements it, the default shows nothing.
class IUploadListView
{
public:
    virtual ~IUploadListView() = default;
    // A client got an upload slot, or gave it up.
    virtual void AddClient(CUpDownClient&) {}
    virtual void RemoveClient(CUpDownClient&) {}
    // The number of clients waiting for a slot changed.
    virtual void ShowQueueCount(uint32_t /*waiting*/) {}
};

// The view the upload queue tells; a headless default until a window sets its own (null sets the default back).
IUploadListView& UploadListView();
void SetUploadListView(IUploadListView* view);
