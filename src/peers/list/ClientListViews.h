#pragma once

class CUpDownClient;

// The rows of one of the transfer window's client lists as the logic keeps them in step: the clients waiting for an
// upload slot, the sources we download from, and every known client. The window implements it; the default shows
// nothing, so a run without windows keeps its state all the same.
class IClientListView
{
public:
    virtual ~IClientListView() = default;
    virtual void AddClient(CUpDownClient&) {}
    virtual void RemoveClient(CUpDownClient&) {}
    // The client's texts changed.
    virtual void RefreshClient(CUpDownClient&) {}
};

// Each view the logic tells; null sets the headless default back.
IClientListView& QueueListView();
void SetQueueListView(IClientListView* view);
IClientListView& DownloadClientsView();
void SetDownloadClientsView(IClientListView* view);
IClientListView& KnownClientsView();
void SetKnownClientsView(IClientListView* view);
