/*
 * Opens ports in a running firewalld over D-Bus, by rich rules that carry a name, and finds such
 * rules or takes them away again. The public calls pack their request into a rule record and hand
 * it to Walk, which gets the connection through StartUp, asks for the zones in use and goes
 * through them. ScanPorts compares or removes what a zone holds; CreateMapping adds to it. Ports
 * that were granted stay in sessionRules until ShutDown, which takes back those marked for it
 * before it closes the connection.
 */
#include "platform/firewall/FirewallRules.h"

#include "core/log/LogService.h"
#include "core/text/Printf.h"
#include "platform/SystemBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QRegularExpression>

#include <atomic>

namespace
{
const QString SERVICE = QStringLiteral("org.fedoraproject.FirewallD1");
const QString PATH = QStringLiteral("/org/fedoraproject/FirewallD1");
const QString MAIN_INTERFACE = QStringLiteral("org.fedoraproject.FirewallD1");
const QString ZONE_INTERFACE = QStringLiteral("org.fedoraproject.FirewallD1.zone");
const QString TRUSTED_ZONE = QStringLiteral("trusted");
// firewalld answers within milliseconds; a hung one must not hold the start-up for long.
constexpr int CALL_TIMEOUT_MS = 10000;
constexpr uint8_t PROTOCOL_TCP = 6;
constexpr uint8_t PROTOCOL_UDP = 17;

QString ProtocolName(uint8_t protocol)
{
    // Other protocols give an empty name, which CreateMapping refuses before it calls firewalld.
    return protocol == PROTOCOL_TCP   ? QStringLiteral("tcp")
           : protocol == PROTOCOL_UDP ? QStringLiteral("udp")
                                      : QString();
}

uint8_t ProtocolNumber(const QString& name)
{
    // Anything else, "sctp" for example, becomes 0 and so matches neither a TCP nor a UDP request.
    return name == QLatin1String("tcp") ? PROTOCOL_TCP : name == QLatin1String("udp") ? PROTOCOL_UDP : 0;
}

// A name goes between double quotes of a rule and into the kernel's log prefix.
bool IsUsableName(const QString& name)
{
    if (name.isEmpty() || name.size() > 64)
        return false;
    for (const QChar c : name)
    {
        // Printable ASCII only: a space (0x20) passes, a line break or "é" (0xE9) does not. A
        // quote would end the prefix early, and ReadMappings could not read the name back.
        if (c.unicode() < 0x20 || c.unicode() > 0x7E || c == QLatin1Char('"') || c == QLatin1Char('\\'))
            return false;
    }
    return true;
}

void QueueDebugLine(const QString& text)
{
    CLogService::Instance().Queue().QueueDebugLogLine(false, text);
}
} // namespace

// Asks through a short-lived object that adds no rules, so its ShutDown only closes the
// connection. A firewalld whose zones in use are all the trusted one counts as not reachable.
bool CFirewallRules::IsReachable()
{
    CFirewallRules rules;
    const bool reachable = rules.StartUp(false) && rules.FirewallActive();
    rules.ShutDown();
    return reachable;
}

CFirewallRules::CFirewallRules() : CFirewallRules(SystemBusAddress()) {}

CFirewallRules::CFirewallRules(const QString& address) : busAddress(address)
{
    // Each object has a connection of its own, so that it can be let go whatever else uses the bus.
    static std::atomic<int> count = 0;
    // Qt keeps connections by name for the whole process: two objects with the same name would
    // share one, and the first to shut down would close it for both.
    connectionName = QStringLiteral("ovrix-firewall-%1").arg(++count);
}

CFirewallRules::~CFirewallRules()
{
    ShutDown();
}

// Works in two steps, the connection and then the daemon, and skips a step already done, so Walk
// can call it before each request. With prepareOnly it succeeds without knowing whether firewalld
// runs.
bool CFirewallRules::StartUp(bool prepareOnly)
{
    if (!comReady)
    {
        const QDBusConnection bus = QDBusConnection::connectToBus(busAddress, connectionName);
        if (!bus.isConnected())
        {
            // A failed connection stays registered under its name too; letting go of it makes the
            // next attempt open a new one.
            QDBusConnection::disconnectFromBus(connectionName);
            return false;
        }
        comReady = true;
    }
    if (prepareOnly)
        return true;
    if (sharingManager.isEmpty())
    {
        // firewalld's own name on the bus tells that it runs; introspecting it would cost more and say no more.
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
        ask << SERVICE;
        const QDBusMessage owner = QDBusConnection(connectionName).call(ask, QDBus::Block, CALL_TIMEOUT_MS);
        if (owner.type() != QDBusMessage::ReplyMessage || owner.arguments().isEmpty() ||
            owner.arguments().front().toString().isEmpty())
        {
            // No rule is dropped here, as sharingManager is still empty; this closes the
            // connection and resets comReady, so that a later call starts from the beginning.
            ShutDown();
            return false;
        }
        // Kept only as the sign that firewalld answered: Call still addresses the service by its
        // well-known name.
        sharingManager = owner.arguments().front().toString();
    }
    return true;
}

void CFirewallRules::ShutDown()
{
    if (!comReady)
        return;
    // Rules exist only once firewalld answered.
    const std::vector<CICSRuleInfo> rules = std::move(sessionRules);
    sessionRules.clear();
    for (const CICSRuleInfo& rule : rules)
    {
        // DropRule comes back through Walk and StartUp, which return to work at once only while
        // comReady and sharingManager are set. Both are therefore reset after this loop; reset
        // earlier, they would make StartUp connect and ask again in the middle of the shutdown.
        if (rule.removeOnExit && !sharingManager.isEmpty())
            DropRule(rule);
    }
    sessionRules.clear();
    sharingManager.clear();
    comReady = false;
    QDBusConnection::disconnectFromBus(connectionName);
}

bool CFirewallRules::AddPortRule(uint16_t port, uint8_t protocol, const QString& name, bool removeOnExit)
{
    return Walk(RuleAdd, CICSRuleInfo{port, protocol, removeOnExit, name});
}

bool CFirewallRules::DropRulesNamed(const QString& name)
{
    // Port and protocol are left 0 because removal by name does not compare them.
    return Walk(RuleRemoveByName, CICSRuleInfo{0, 0, false, name});
}

bool CFirewallRules::HasPortRule(uint16_t port, uint8_t protocol)
{
    return Walk(RuleFindByPort, CICSRuleInfo{port, protocol, false, {}});
}

bool CFirewallRules::FirewallActive()
{
    return Walk(RuleFirewallActive, CICSRuleInfo{});
}

bool CFirewallRules::DropRule(const CICSRuleInfo& rule)
{
    return Walk(RuleRemoveExact, rule);
}

// Port 4662, TCP and the name "Ovrix" give: rule port port="4662" protocol="tcp" log
// prefix="Ovrix" level="info" limit value="1/h" accept. The pattern in ReadMappings must keep
// matching this form, or rules made here would no longer be found or removed.
QString CFirewallRules::MakeRichRule(const CICSRuleInfo& rule)
{
    // The log entry (at most one line an hour) is only there to carry the name.
    return QStringLiteral("rule port port=\"%1\" protocol=\"%2\" log prefix=\"%3\" level=\"info\" limit "
                          "value=\"1/h\" accept")
        .arg(rule.port)
        .arg(ProtocolName(rule.protocol), rule.name);
}

// Blocks until the answer or the timeout. An error reply and a timeout both give nullopt; a reply
// without arguments still counts as success, so readers check for arguments themselves.
std::optional<QDBusMessage> CFirewallRules::Call(const QString& interface, const QString& method,
                                                 const QList<QVariant>& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(SERVICE, PATH, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection(connectionName).call(message, QDBus::Block, CALL_TIMEOUT_MS);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return std::nullopt;
    return reply;
}

// The default zone comes first, then the active ones without repeating it: default "public" with
// "home", "public" and "trusted" active gives public, home. An empty list means that only the
// trusted zone is in use, while nullopt means that firewalld could not be asked.
std::optional<std::vector<QString>> CFirewallRules::FirewalledZones()
{
    const auto defaultZone = Call(MAIN_INTERFACE, QStringLiteral("getDefaultZone"), {});
    const auto active = Call(ZONE_INTERFACE, QStringLiteral("getActiveZones"), {});
    if (!defaultZone || !active || defaultZone->arguments().isEmpty() || active->arguments().isEmpty())
        return std::nullopt;
    std::vector<QString> candidates{defaultZone->arguments().front().toString()};
    QMap<QString, QMap<QString, QStringList>> bound;
    // Each active zone maps to what is bound to it; only the zone names, the keys, are used.
    active->arguments().front().value<QDBusArgument>() >> bound;
    for (auto it = bound.cbegin(); it != bound.cend(); ++it)
    {
        if (it.key() != candidates.front())
            candidates.push_back(it.key());
    }
    // The trusted zone lets everything through: there is no firewall to open there.
    std::vector<QString> zones;
    for (const QString& zone : candidates)
    {
        if (zone != TRUSTED_ZONE)
            zones.push_back(zone);
    }
    return zones;
}

std::optional<std::vector<CFirewallRules::SMapping>> CFirewallRules::ReadMappings(const QString& zone)
{
    const auto ports = Call(ZONE_INTERFACE, QStringLiteral("getPorts"), {zone});
    const auto rules = Call(ZONE_INTERFACE, QStringLiteral("getRichRules"), {zone});
    if (!ports || !rules || ports->arguments().isEmpty() || rules->arguments().isEmpty())
        return std::nullopt;
    std::vector<SMapping> mappings;
    QList<QStringList> plain;
    ports->arguments().front().value<QDBusArgument>() >> plain;
    for (const QStringList& entry : plain)
    {
        if (entry.size() != 2)
            continue;
        // A plain entry may be a range "first-last".
        const QStringList range = entry.at(0).split(QLatin1Char('-'));
        SMapping mapping;
        mapping.firstPort = range.front().toUShort();
        // "4662" gives 4662 for both ends, "6881-6889" gives 6881 and 6889.
        mapping.lastPort = range.size() == 2 ? range.back().toUShort() : mapping.firstPort;
        mapping.protocol = ProtocolNumber(entry.at(1));
        mappings.push_back(mapping);
    }
    // Only plain accept rules with a log prefix are taken. One limited to a source address, or one
    // that rejects, does not match and is passed over, so it never counts as an open port.
    static const QRegularExpression named(QStringLiteral(
        R"re(^rule(?: family="ipv[46]")? port port="(\d+)" protocol="(tcp|udp)" log prefix="([^"]*)"(?: [^"]+="[^"]*")* accept$)re"));
    for (const QString& text : rules->arguments().front().toStringList())
    {
        const QRegularExpressionMatch match = named.match(text);
        if (!match.hasMatch())
            continue;
        SMapping mapping;
        mapping.firstPort = mapping.lastPort = match.captured(1).toUShort();
        mapping.protocol = ProtocolNumber(match.captured(2));
        mapping.name = match.captured(3);
        // Kept word for word, since removal hands this text back to firewalld; it also tells a
        // rich rule from a plain port, where it stays empty.
        mapping.richRule = text;
        mappings.push_back(mapping);
    }
    return mappings;
}

// The result depends on the action. A search returns true at the first match; a removal returns
// true when every matching rule went, also when there was none. A zone that cannot be read gives
// false for both.
bool CFirewallRules::ScanPorts(RuleAction action, const CICSRuleInfo& rule, const QString& zone)
{
    const auto mappings = ReadMappings(zone);
    if (!mappings)
        return false;
    for (const SMapping& mapping : *mappings)
    {
        // A range covers each port within it: 6885 matches 6881-6889 of the same protocol.
        const bool portMatches =
            mapping.protocol == rule.protocol && mapping.firstPort <= rule.port && rule.port <= mapping.lastPort;
        // Names compare exactly; a plain port has none.
        const bool nameMatches = !mapping.richRule.isEmpty() && mapping.name == rule.name;
        switch (action)
        {
        case RuleRemoveByName:
        case RuleRemoveExact:
            // Plain ports never get here, as nameMatches needs a rich rule; a port opened by other
            // means under no name is left alone.
            if (nameMatches && (action == RuleRemoveByName || portMatches))
            {
                if (!Call(ZONE_INTERFACE, QStringLiteral("removeRichRule"), {zone, mapping.richRule}))
                    return false;
                QueueDebugLine(QStringLiteral("Rule removed"));
            }
            break;
        case RuleFindByName:
            if (nameMatches)
                return true;
            break;
        case RuleFindByPort:
            if (portMatches)
                return true;
            break;
        case RuleAdd:
        case RuleFirewallActive:
            break;
        }
    }
    return action == RuleRemoveByName || action == RuleRemoveExact;
}

bool CFirewallRules::CreateMapping(const CICSRuleInfo& rule, const QString& zone)
{
    // The checks come first, so an unusable protocol or name never reaches firewalld. The closing
    // 0 is firewalld's timeout in seconds and sets no time limit.
    const bool added = !ProtocolName(rule.protocol).isEmpty() && IsUsableName(rule.name) &&
                       Call(ZONE_INTERFACE, QStringLiteral("addRichRule"), {zone, MakeRichRule(rule), 0}).has_value();
    QueueDebugLine(FormatPrintf(added ? "Succeeded to add Rule '%s' for Port '%u' on Connection '%s'"
                                      : "Failed to add Rule '%s' for Port '%u' on Connection '%s'",
                                rule.name, rule.port, zone));
    return added;
}

// Runs one action over the zones and joins their answers: adding must succeed in each zone, a
// search or the activity check needs just one. Without any zone the result is false, whatever the
// action.
bool CFirewallRules::Walk(RuleAction action, const CICSRuleInfo& rule)
{
    if (!StartUp(false))
        return false;
    const auto zones = FirewalledZones();
    if (!zones)
        return false;
    bool result = true;
    bool found = false;
    bool recorded = false;
    for (const QString& zone : *zones)
    {
        found = true;
        switch (action)
        {
        case RuleAdd:
        {
            // A zone where the port is open already, even under another name or within a range,
            // gets no second rule.
            const bool done = ScanPorts(RuleFindByPort, rule, zone) || CreateMapping(rule, zone);
            result = result && done;
            // Recorded once, as soon as one zone has it, even if another fails: ShutDown walks all
            // zones again and removes by name, port and protocol, so an entry per zone would only
            // repeat the work.
            if (done && !recorded)
            {
                sessionRules.push_back(rule);
                recorded = true;
            }
            break;
        }
        case RuleRemoveByName:
        case RuleRemoveExact:
            // After the first zone that fails, the remaining zones are left untouched.
            if (result)
                result = ScanPorts(action, rule, zone);
            break;
        case RuleFindByName:
        case RuleFindByPort:
            if (ScanPorts(action, rule, zone))
                return true;
            // Not final yet: a later zone with a match still returns true.
            result = false;
            break;
        case RuleFirewallActive:
            return true;
        }
    }
    return result && found;
}
