#include "web/server/WebServer.h"

#include "core/registry/ServiceRegistry.h"
#include "core/crypto/HashCoding.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "web/net/WebConnection.h"
#include "web/server/TemplateFill.h"
#include "web/server/WebStrings.h"

#include <limits>
#include <memory>
#include <optional>

namespace
{
constexpr int64_t INT32_LIMIT = std::numeric_limits<int32_t>::max();
constexpr int64_t RATE_LIMIT = 65535; // rates and capacities are 16-bit settings

// How the C library reads an integer: leading blanks, a sign, the leading digits; 0 when there are none. Long
// digit runs saturate instead of wrapping.
int64_t LeadingInteger(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = std::min<int64_t>(value * 10 + (text[i].unicode() - u'0'), INT64_C(1) << 40);
    return negative ? -value : value;
}

// One submitted value: absent or empty leaves the setting; a number outside what the setting can hold is refused
// and leaves it too (a 16-bit rate would wrap, a negative limit means nothing).
struct SSubmitted
{
    QString text;

    std::optional<int64_t> Within(int64_t low, int64_t high) const
    {
        if (text.isEmpty())
            return std::nullopt;
        const int64_t value = LeadingInteger(text);
        if (value < low || value > high)
            return std::nullopt;
        return value;
    }
};

struct SOptionsForm
{
    bool apply = false;
    QString gzip;
    SSubmitted refresh, maxCapDown, maxCapUp, maxDown, maxUp, maxSources, maxConnections, maxConnectionsPerFive;
};

// What the page shows, read on the main thread after the change.
struct SOptionsState
{
    bool useGzip = false;
    int64_t refresh = 0;
    int64_t maxSources = 0;
    int64_t maxConnections = 0;
    int64_t maxConnectionsPerFive = 0;
    int64_t maxDown = 0;
    int64_t maxUp = 0;
    int64_t capDown = 0;
    int64_t capUp = 0;
    int64_t tcpPort = 0;
    int64_t udpPort = 0;
    bool obfuscation = false;
    QString userHash;
    QString homepage;
};

void SetInt(EPref id, int64_t value)
{
    CPreferenceStore::SetValue(id, QVariant::fromValue<qlonglong>(value));
}

void ApplyOptions(const SOptionsForm& form)
{
    // "true" and "on" switch compression on, an empty or missing field (an unticked box) off, anything else
    // leaves it.
    if (form.gzip == u"true" || form.gzip.compare(u"on", Qt::CaseInsensitive) == 0)
        SetInt(EPref::WebUseGzip, 1);
    else if (form.gzip.isEmpty() || form.gzip == u"false")
        SetInt(EPref::WebUseGzip, 0);
    if (const auto v = form.refresh.Within(0, INT32_LIMIT))
        SetInt(EPref::WebPageRefreshTime, *v);
    if (const auto v = form.maxCapDown.Within(0, RATE_LIMIT))
        SetInt(EPref::DownloadCapacity, *v == 0 ? 96 : *v);
    if (const auto v = form.maxCapUp.Within(0, RATE_LIMIT))
        CPreferenceStore::SetUploadCapacity(int(*v));
    if (const auto v = form.maxDown.Within(0, RATE_LIMIT))
    {
        CPreferenceStore::SetMaxDownload(uint16_t(*v));
        theApp.KeepUserSetting(EPref::MaxDownload);
    }
    if (const auto v = form.maxUp.Within(0, RATE_LIMIT))
    {
        CPreferenceStore::SetMaxUpload(uint16_t(*v));
        theApp.KeepUserSetting(EPref::MaxUpload);
    }
    // The connection limits of 0 would mean none at all; the preferences never hold it.
    for (const auto& [field, id] :
         {std::pair{&form.maxSources, EPref::MaxSourcesPerFile}, std::pair{&form.maxConnections, EPref::MaxConnections},
          std::pair{&form.maxConnectionsPerFive, EPref::MaxConnectionsPerFiveSeconds}})
        if (const auto v = field->Within(1, INT32_LIMIT))
        {
            SetInt(id, *v);
            theApp.KeepUserSetting(id);
        }
}

void ReadOptions(SOptionsState& s)
{
    s.useGzip = thePrefs.GetBool(EPref::WebUseGzip);
    s.refresh = thePrefs.GetInt(EPref::WebPageRefreshTime);
    s.maxSources = thePrefs.GetInt(EPref::MaxSourcesPerFile);
    s.maxConnections = thePrefs.GetInt(EPref::MaxConnections);
    s.maxConnectionsPerFive = thePrefs.GetInt(EPref::MaxConnectionsPerFiveSeconds);
    const auto shown = [](int64_t rate) { return rate == CPreferenceStore::UNLIMITED ? 0 : rate; };
    s.maxDown = shown(thePrefs.GetInt(EPref::MaxDownload));
    s.maxUp = shown(thePrefs.GetInt(EPref::MaxUpload));
    s.capDown = thePrefs.GetInt(EPref::DownloadCapacity);
    s.capUp = CPreferenceStore::GetUploadCapacity(true);
    s.tcpPort = thePrefs.GetInt(EPref::Port);
    s.udpPort = thePrefs.GetInt(EPref::UDPPort);
    s.obfuscation = CPreferenceStore::IsClientCryptLayerRequested();
    s.userHash = HashToHexString(CPreferenceStore::GetUserHash().data());
    s.homepage = CPreferenceStore::GetHomepageURL(CPreferenceStore::GetWebMirrorAlertLevel());
}
} // namespace

bool CWebServer::RunOnMainThread(const WebRequest& request, std::function<void()> call) const
{
    return mainThread->Run(std::move(call), request.connection ? request.connection->stopEvent : -1);
}

QString CWebServer::BuildOptionsPage(const WebRequest& request)
{
    if (!request.server)
        return {};
    const QString session = RequestSessionText(request);
    SOptionsForm form;
    // A guest's submission is ignored without a word.
    form.apply =
        GetUrlParameter(request.url, QStringLiteral("saveprefs")) == u"true" && IsSessionAdmin(request, session);
    const auto field = [&request](const char* name) { return GetUrlParameter(request.url, QLatin1String(name)); };
    form.gzip = field("gzip");
    form.refresh.text = field("refresh");
    form.maxCapDown.text = field("maxcapdown");
    form.maxCapUp.text = field("maxcapup");
    form.maxDown.text = field("maxdown");
    form.maxUp.text = field("maxup");
    form.maxSources.text = field("maxsources");
    form.maxConnections.text = field("maxconnections");
    form.maxConnectionsPerFive.text = field("maxconnectionsperfive");

    auto state = std::make_shared<SOptionsState>();
    // The preferences are the main thread's; the interface's own copy of them follows the change there.
    RunOnMainThread(request,
                    [this, form, state]
                    {
                        if (form.apply)
                        {
                            ApplyOptions(form);
                            Settings current = GetSettings();
                            current.useGzip = thePrefs.GetBool(EPref::WebUseGzip);
                            current.pageRefreshTime = thePrefs.GetInt(EPref::WebPageRefreshTime);
                            ApplySettings(current);
                        }
                        ReadOptions(*state);
                    });
    const SOptionsState& s = *state;

    const auto number = [](int64_t value) { return QString::number(value); };
    MarkerValues markers = {
        {QStringLiteral("[Session]"), session},
        {QStringLiteral("[UseGzipVal]"), s.useGzip ? QStringLiteral("checked") : QString()},
        {QStringLiteral("[RefreshVal]"), number(s.refresh)},
        {QStringLiteral("[MaxSourcesVal]"), number(s.maxSources)},
        {QStringLiteral("[MaxConnectionsVal]"), number(s.maxConnections)},
        {QStringLiteral("[MaxConnectionsPer5Val]"), number(s.maxConnectionsPerFive)},
        {QStringLiteral("[MaxDownVal]"), number(s.maxDown)},
        {QStringLiteral("[MaxUpVal]"), number(s.maxUp)},
        {QStringLiteral("[MaxCapDownVal]"), number(s.capDown)},
        {QStringLiteral("[MaxCapUpVal]"), number(s.capUp)},
    };

    struct SLabel
    {
        const char* marker;
        uint32_t id;
        bool colon;
    };
    static const SLabel LABELS[] = {
        {"[KBS]", 1340, true},
        {"[LimitForm]", 698, true},
        {"[MaxSources]", 471, true},
        {"[MaxConnections]", 400, true},
        {"[MaxConnectionsPer5]", 699, true},
        {"[UseGzipForm]", 857, false},
        {"[UseGzipComment]", STRING_WEB_GZIP_COMMENT, false},
        {"[RefreshTimeForm]", STRING_WEB_REFRESH_TIME, false},
        {"[RefreshTimeComment]", STRING_WEB_REFRESH_COMMENT, false},
        {"[SpeedForm]", STRING_WEB_SPEED_LIMITS, false},
        {"[SpeedCapForm]", STRING_WEB_BANDWIDTH_LIMITS, false},
        {"[MaxCapDown]", 362, false},
        {"[MaxDown]", 362, false},
        {"[MaxCapUp]", 559, false},
        {"[MaxUp]", 559, false},
        {"[WebControl]", STRING_WEB_INTERFACE, false},
        {"[Apply]", 427, false},
    };
    for (const SLabel& label : LABELS)
        markers.emplace_back(QString::fromLatin1(label.marker),
                             LoadWebString(label.id) + (label.colon ? QStringLiteral(":") : QString()));
    markers.emplace_back(QStringLiteral("[OvrixAppName]"), QStringLiteral("Ovrix"));
    QString test = s.homepage + QString::asprintf("/connectiontest.php?tcpport=%i&udpport=%i&lang=%i", int(s.tcpPort),
                                                  int(s.udpPort), int(CLanguages::Instance().GetLanguageId()));
    if (s.obfuscation)
        test += QStringLiteral("&obfuscated_test=") + s.userHash;
    markers.emplace_back(QStringLiteral("[CONNECTIONTESTLINK]"), EscapeHtml(test));
    markers.emplace_back(QStringLiteral("[CONNECTIONTESTLABEL]"), LoadResourceString(1282));
    return ReplaceMarkers(GetTemplates()->sPreferences, markers);
}
