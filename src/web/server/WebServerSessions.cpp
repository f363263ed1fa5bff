/*
 * Holds the web interface's login sessions, its record of failed logins and its graph points, and
 * checks typed passwords. Session ids come in as URL text, go through ParseSessionId and are
 * looked up in one list, where 0 stands for no session. Idle sessions are dropped by
 * UpdateSessionCount, which the lookups that renew a session call first. Sessions, graph points
 * and failed logins each have their own mutex, and work for the host or the preferences is passed
 * to the main thread with none of them held.
 */
#include "web/server/WebServer.h"

#include "core/log/Log.h"
#include "core/net/NetworkHelpers.h"
#include "core/settings/PasswordDigest.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "platform/Clock.h"
#include "web/net/WebConnection.h"
#include "web/server/WebHost.h"
#include "web/server/WebStrings.h"

#include <algorithm>

namespace
{
// Fifteen minutes (900000 / 60000); CountBadLogins and HasBadLogin share it so that both stop
// counting a failure at the same age.
constexpr uint64_t BAD_LOGIN_PERIOD_MS = 900000;
} // namespace

// Text without digits or with a number outside the int32_t range yields 0, the id that matches no
// session; " -12ab" yields -12.
int32_t CWebServer::ParseSessionId(const QString& text)
{
    // Signed decimal as the C run time reads it: blanks, a sign, digits up to the first other character.
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    int64_t value = 0;
    // Capping at 2^32 keeps the product far from overflow however many digits follow, and the
    // capped value is out of range under either sign, so it ends as 0.
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = std::min<int64_t>(value * 10 + (text[i].unicode() - u'0'), int64_t(1) << 32);
    value = negative ? -value : value;
    return value < INT32_MIN || value > INT32_MAX ? 0 : int32_t(value);
}

// Parsing the number and writing it out again means that pages carry a plain number, whatever the
// URL held.
QString CWebServer::RequestSessionText(const WebRequest& request)
{
    return SessionText(ParseSessionId(GetUrlParameter(request.url, QStringLiteral("ses"))));
}

// Returns how many sessions remain. A timeout below 1 turns expiry off; with 5, a session idle for
// 300 seconds stays and one idle for 301 goes.
int CWebServer::UpdateSessionCount()
{
    const int64_t timeout = GetSettings().webTimeoutMins;
    const int64_t now = CClock::GetTime();
    size_t before = 0;
    size_t after = 0;
    {
        std::lock_guard lock(sessionsMutex);
        before = sessions.size();
        if (timeout >= 1)
            std::erase_if(sessions, [&](const Session& s) { return now - s.lastAccess > timeout * 60; });
        after = sessions.size();
    }
    if (before != after && host)
        mainThread->Post([target = host] { target->OnWebAction({EWebAction::UpdateMyInfo}); });
    return int(after);
}

// Expiry comes first, so a request cannot revive its own timed-out session; a match then renews
// the idle time.
bool CWebServer::IsSessionValid(const WebRequest& /*request*/, int32_t sessionId)
{
    UpdateSessionCount();
    if (sessionId == 0)
        return false;
    std::lock_guard lock(sessionsMutex);
    for (Session& s : sessions)
        if (s.id == sessionId)
        {
            s.lastAccess = CClock::GetTime();
            return true;
        }
    return false;
}

// Only a lookup: it neither expires sessions nor renews the idle time.
bool CWebServer::IsSessionAdmin(const WebRequest& /*request*/, const QString& sessionIdText)
{
    const int32_t id = ParseSessionId(sessionIdText);
    if (id == 0)
        return false;
    std::lock_guard lock(sessionsMutex);
    for (const Session& s : sessions)
        if (s.id == id)
            return s.admin;
    return false;
}

int32_t CWebServer::GetLastCategory(const WebRequest& /*request*/, int32_t sessionId)
{
    UpdateSessionCount();
    std::lock_guard lock(sessionsMutex);
    for (Session& s : sessions)
        if (sessionId != 0 && s.id == sessionId)
        {
            s.lastAccess = CClock::GetTime();
            return s.lastCategory;
        }
    return 0;
}

void CWebServer::SetLastCategory(const WebRequest& /*request*/, int32_t sessionId, int32_t category)
{
    UpdateSessionCount();
    std::lock_guard lock(sessionsMutex);
    for (Session& s : sessions)
        if (sessionId != 0 && s.id == sessionId)
        {
            s.lastAccess = CClock::GetTime();
            s.lastCategory = category;
            return;
        }
}

bool CWebServer::RemoveSession(const WebRequest& request, int32_t sessionId)
{
    if (sessionId == 0)
        return false;
    {
        // The lock ends before CallHost, which waits for the main thread: a closure there may
        // itself need sessionsMutex, as ListViewOf does, and the two would block each other.
        std::lock_guard lock(sessionsMutex);
        const auto it =
            std::find_if(sessions.begin(), sessions.end(), [sessionId](const Session& s) { return s.id == sessionId; });
        if (it == sessions.end())
            return false;
        sessions.erase(it);
    }
    WriteLogFlags(LogFlagStatusBar, LoadResourceString(STRING_WEB_LOGOUT));
    CallHost(request, [](IWebHost& h) { h.OnWebAction({EWebAction::UpdateMyInfo}); });
    return true;
}

// A guest session works on its own copy of the list settings, made from the global ones at its
// first use; admins and ids without a session get the global settings themselves.
WebListViewAccess CWebServer::ListViewOf(const QString& sessionIdText)
{
    WebListViewAccess view;
    const int32_t id = ParseSessionId(sessionIdText);
    {
        std::lock_guard lock(sessionsMutex);
        const auto it = std::find_if(sessions.begin(), sessions.end(), [id](const Session& s) { return s.id == id; });
        if (it != sessions.end() && !it->admin)
        {
            if (!it->guestView)
                it->guestView = std::make_shared<WebListView>(WebListView::CopyOfGlobal(listSettings));
            view.guest = it->guestView;
        }
    }
    if (view.guest)
    {
        // The pointers lead into the guest's copy; view.guest shares its ownership, so they hold
        // even if the session is removed meanwhile.
        WebListView& own = *view.guest;
        view.lists = &own.lists;
        view.download = own.download;
        view.upload = own.upload;
        view.queue = own.queue;
        view.search = own.search;
        view.shared = own.shared;
        view.server = own.server;
        return view;
    }
    view.lists = &listSettings;
    view.download = downloadColumnHidden;
    view.upload = uploadColumnHidden;
    view.queue = queueColumnHidden;
    view.search = searchColumnHidden;
    view.shared = sharedColumnHidden;
    view.server = serverColumnHidden;
    view.saved = !listSettingsFile.isEmpty();
    return view;
}

std::vector<Session> CWebServer::GetSessions() const
{
    std::lock_guard lock(sessionsMutex);
    return sessions;
}

int32_t CWebServer::AddSession(bool admin)
{
    Session session;
    session.lastAccess = CClock::GetTime();
    session.admin = admin;
    session.lastCategory = -GetSettings().categoryFilter;
    // The lock spans both the search for a free id and the insertion, so two logins cannot take
    // the same one.
    std::lock_guard lock(sessionsMutex);
    // Ids are secrets that travel in every link: random, never 0 (which matches nothing), never one in use.
    for (;;)
    {
        // The cast gives negative ids too, such as -1 for 4294967295; ParseSessionId reads the
        // sign back.
        session.id = int32_t(GetRandomUInt32());
        if (session.id != 0 &&
            std::none_of(sessions.begin(), sessions.end(), [&](const Session& s) { return s.id == session.id; }))
            break;
    }
    sessions.push_back(session);
    return session.id;
}

void CWebServer::AddStatsPoint(double download, double upload, uint32_t connections)
{
    std::lock_guard lock(graphMutex);
    graphPoints.push_back({download, upload, connections});
    // Point 501 pushes out the oldest, so the list holds the last 500 in order of arrival.
    if (graphPoints.size() > 500)
        graphPoints.erase(graphPoints.begin());
}

std::vector<UpDown> CWebServer::GetStatsPoints() const
{
    std::lock_guard lock(graphMutex);
    return graphPoints;
}

int CWebServer::CountBadLogins(uint32_t ip)
{
    const uint64_t now = CClock::GetTickCount64();
    std::lock_guard lock(badLoginsMutex);
    std::erase_if(badLogins, [now](const BadLogin& b) { return now - b.tick > BAD_LOGIN_PERIOD_MS; });
    return int(std::count_if(badLogins.begin(), badLogins.end(), [ip](const BadLogin& b) { return b.ip == ip; }));
}

// Being const it cannot purge the list as CountBadLogins does, so it tests the age of each entry
// itself.
bool CWebServer::HasBadLogin(uint32_t ip) const
{
    const uint64_t now = CClock::GetTickCount64();
    std::lock_guard lock(badLoginsMutex);
    return std::any_of(badLogins.begin(), badLogins.end(),
                       [ip, now](const BadLogin& b) { return b.ip == ip && now - b.tick <= BAD_LOGIN_PERIOD_MS; });
}

void CWebServer::AddBadLogin(uint32_t ip)
{
    std::lock_guard lock(badLoginsMutex);
    badLogins.push_back({ip, CClock::GetTickCount64()});
}

void CWebServer::ClearBadLogins(uint32_t ip)
{
    std::lock_guard lock(badLoginsMutex);
    std::erase_if(badLogins, [ip](const BadLogin& b) { return b.ip == ip; });
}

bool CWebServer::CheckPassword(const QString& typed, bool admin)
{
    const Settings current = GetSettings();
    const QString stored = admin ? current.adminPassword : current.guestPassword;
    QString upgraded;
    if (!CPasswordDigest::Verify(typed, stored, &upgraded))
        return false;
    if (!upgraded.isEmpty())
    {
        // The older unsalted form is replaced by the salted one, on the thread that owns the preferences.
        const EPref id = admin ? EPref::WebPassword : EPref::WebPasswordLow;
        mainThread->Post(
            [this, id, stored, upgraded]
            {
                // The password may have been changed between the check and this closure; writing
                // the upgrade then would bring the old one back.
                if (CPreferenceStore::GetText(id) != stored)
                    return;
                CPreferenceStore::SetValue(id, upgraded);
                std::lock_guard lock(mutex);
                (id == EPref::WebPassword ? settings.adminPassword : settings.guestPassword) = upgraded;
            });
    }
    return true;
}

// Returns false without a host; otherwise the result of Run, which gets the connection's stop
// event, or -1 when the request has no connection.
bool CWebServer::CallHost(const WebRequest& request, std::function<void(IWebHost&)> call)
{
    if (!host)
        return false;
    IWebHost* target = host;
    return mainThread->Run([target, call = std::move(call)] { call(*target); },
                           request.connection ? request.connection->stopEvent : -1);
}
