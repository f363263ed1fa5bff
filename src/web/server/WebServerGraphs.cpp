#include "web/server/WebServer.h"

#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "web/net/WebConnection.h"
#include "web/server/TemplateFill.h"

#include <QStringList>

#include <algorithm>
#include <memory>

namespace
{
constexpr int64_t GRAPH_POINTS = 500;

// The scales of the graphs, read on the main thread, which owns the preferences.
struct SGraphScales
{
    int64_t interval = 0; // seconds between two points
    int64_t downloadCapacity = 0;
    int64_t uploadCapacity = 0;
    int64_t connectionLimit = 0;
};

// A rate in KB/s as whole bytes per second; what a counter cannot hold is cut to its range.
uint32_t BytesPerSecond(double kbPerSecond)
{
    const double bytes = kbPerSecond * 1024;
    return bytes <= 0 ? 0 : bytes >= 4294967295.0 ? UINT32_MAX : uint32_t(bytes);
}
} // namespace

QString CWebServer::BuildGraphsPage(const WebRequest& request) const
{
    if (!request.server)
        return {};
    QStringList download;
    QStringList upload;
    QStringList connections;
    for (const UpDown& point : GetStatsPoints())
    {
        download << QString::number(BytesPerSecond(point.dataDown));
        upload << QString::number(BytesPerSecond(point.dataUp));
        connections << QString::number(point.connections);
    }
    auto scales = std::make_shared<SGraphScales>();
    RunOnMainThread(request,
                    [scales]
                    {
                        scales->interval = thePrefs.GetInt(EPref::StatGraphsInterval);
                        scales->downloadCapacity = thePrefs.GetInt(EPref::DownloadCapacity);
                        scales->uploadCapacity = CPreferenceStore::GetUploadCapacity(true);
                        scales->connectionLimit = thePrefs.GetInt(EPref::MaxConnections);
                    });

    MarkerValues markers = {
        {QStringLiteral("[GraphDownload]"), download.join(u',')},
        {QStringLiteral("[GraphUpload]"), upload.join(u',')},
        {QStringLiteral("[GraphConnections]"), connections.join(u',')},
    };
    static const std::pair<const char*, uint32_t> LABELS[] = {
        {"[TxtDownload]", 351}, {"[TxtUpload]", 350},      {"[TxtTime]", 301},
        {"[KByteSec]", 1340},   {"[TxtConnections]", 529},
    };
    AddLabelMarkers(markers, LABELS, &LoadWebString);
    markers.emplace_back(QStringLiteral("[ScaleTime]"), FormatTimeSpan(uint32_t(std::clamp<int64_t>(
                                                            scales->interval * GRAPH_POINTS, 0, UINT32_MAX))));
    markers.emplace_back(QStringLiteral("[MaxDownload]"), QString::number(uint32_t(scales->downloadCapacity + 4)));
    markers.emplace_back(QStringLiteral("[MaxUpload]"), QString::number(uint32_t(scales->uploadCapacity + 4)));
    markers.emplace_back(QStringLiteral("[MaxConnections]"), QString::number(uint32_t(scales->connectionLimit + 20)));
    return ReplaceMarkers(GetTemplates()->sGraphs, markers);
}
