#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class QDBusMessage;
class QVariant;

// One port rule: the port open for one protocol (6 TCP, 17 UDP), under a name.
struct CICSRuleInfo
{
    uint16_t port = 0;
    uint8_t protocol = 0;
    bool removeOnExit = false;
    QString name;
};

// Opens the program's ports in the system firewall, firewalld, through its D-Bus interface. Every zone that
// applies (the default zone and the zones bound to an interface or source) but the trusted one is one firewalled
// connection. A rule is a runtime rich rule of the zone that accepts the port and carries its name as
// the log prefix, since a plain firewalld port has no name; plain ports count as rules without a name. Rules
// added for this session with removeOnExit are removed again by ShutDown. Every operation answers false when the
// system bus or firewalld cannot be reached.
class CFirewallRules final
{
public:
    enum RuleAction
    {
        RuleAdd = 0,
        RuleRemoveByName = 1,
        RuleFindByName = 2,
        RuleFindByPort = 3,
        RuleRemoveExact = 4,
        RuleFirewallActive = 5,
    };

    // The names of the program's own two port rules.
    static inline const QString TCP_PORT_RULE = QStringLiteral("Ovrix_TCP_Port");
    static inline const QString UDP_PORT_RULE = QStringLiteral("Ovrix_UDP_Port");
    static constexpr uint8_t PROTOCOL_TCP = 6;
    static constexpr uint8_t PROTOCOL_UDP = 17;

    // Whether firewalld answers on the system bus and has a firewalled zone to open ports in.
    static bool IsReachable();

    // On the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the standard socket).
    CFirewallRules();
    explicit CFirewallRules(const QString& busAddress);
    ~CFirewallRules();
    CFirewallRules(const CFirewallRules&) = delete;
    CFirewallRules& operator=(const CFirewallRules&) = delete;

    // Connects to the bus; unless only preparing, also to firewalld. False when that failed.
    bool StartUp(bool prepareOnly);
    // Removes the session's rules that are to go at exit and lets go of the bus.
    void ShutDown();

    bool AddPortRule(uint16_t port, uint8_t protocol, const QString& name, bool removeOnExit);
    bool DropRulesNamed(const QString& name);
    bool HasPortRule(uint16_t port, uint8_t protocol);
    bool FirewallActive();
    // Removes the rules with the name, port and protocol of this one.
    bool DropRule(const CICSRuleInfo& rule);

    const std::vector<CICSRuleInfo>& GetSessionRules() const { return sessionRules; }

    // The rich rule that stands for a rule, as firewalld writes it back.
    static QString MakeRichRule(const CICSRuleInfo& rule);

private:
    struct SMapping
    {
        uint16_t firstPort = 0;
        uint16_t lastPort = 0;
        uint8_t protocol = 0;
        QString name;
        QString richRule; // empty for a plain port
    };

    bool Walk(RuleAction action, const CICSRuleInfo& rule);
    bool ScanPorts(RuleAction action, const CICSRuleInfo& rule, const QString& zone);
    bool CreateMapping(const CICSRuleInfo& rule, const QString& zone);
    std::optional<std::vector<QString>> FirewalledZones();
    std::optional<std::vector<SMapping>> ReadMappings(const QString& zone);
    std::optional<QDBusMessage> Call(const QString& interface, const QString& method, const QList<QVariant>& arguments);

    std::vector<CICSRuleInfo> sessionRules;
    // firewalld's unique name on the bus once it answered; empty before.
    QString sharingManager;
    bool comReady = false;
    QString busAddress;
    QString connectionName;
};
