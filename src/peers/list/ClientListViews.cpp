#include "peers/list/ClientListViews.h"

namespace
{
IClientListView headless;
IClientListView* queueList = &headless;
IClientListView* downloadClients = &headless;
IClientListView* knownClients = &headless;
} // namespace

IClientListView& QueueListView()
{
    return *queueList;
}

void SetQueueListView(IClientListView* view)
{
    queueList = view ? view : &headless;
}

IClientListView& DownloadClientsView()
{
    return *downloadClients;
}

void SetDownloadClientsView(IClientListView* view)
{
    downloadClients = view ? view : &headless;
}

IClientListView& KnownClientsView()
{
    return *knownClients;
}

void SetKnownClientsView(IClientListView* view)
{
    knownClients = view ? view : &headless;
}
