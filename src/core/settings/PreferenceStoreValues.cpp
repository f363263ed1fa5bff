/*
 * Supplies default preference values, repairs loaded ones and offers typed access to settings that
 * need more than a plain read. SetDefaults fills the value table from DefaultValue and then runs
 * ApplyLoadCorrections, which works on whatever the table holds and passes folders to
 * CorrectFolders and CorrectTempDirs. Values that depend on each other are corrected in sequence,
 * so the order of those steps matters. The accessors further down translate between stored
 * markers, such as the unknown capacity, and what callers pass or expect. Two pieces of state live
 * outside the table: the parsed address list and the highest measured upload rate.
 */
#include "core/settings/PreferenceStore.h"

#include "core/fs/FileHelpers.h"
#include "core/log/Log.h"
#include "platform/Clock.h"
#include "core/settings/PasswordDigest.h"
#include "core/net/AddressText.h"
#include "core/registry/ServiceRegistry.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <cryptopp/osrng.h>

#include <algorithm>

namespace
{
constexpr int PORT_TRIES = 61000;
constexpr int PORT_BASE = 4096;
// Lies outside the 16-bit port range, so no real port can be mistaken for it.
constexpr int64_t UDP_PORT_ABSENT = 2147483647;

// Overwrites the raw bytes of the value, so T must be a plain type for which every bit pattern is
// valid, such as an unsigned integer.
template <typename T> T RandomValue()
{
    T value{};
    CryptoPP::AutoSeededRandomPool().GenerateBlock(reinterpret_cast<CryptoPP::byte*>(&value), sizeof(value));
    return value;
}

// Local ports in use, from the kernel's socket tables.
QSet<uint16_t> PortsInUse(std::initializer_list<const char*> tables)
{
    QSet<uint16_t> ports;
    for (const char* table : tables)
    {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // header
        while (!file.atEnd())
        {
            // The second field is the local address and port in hexadecimal: one ending in ":1F90"
            // yields port 8080.
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            if (fields.size() < 2)
                continue;
            const QByteArray& local = fields[1];
            const qsizetype colon = local.lastIndexOf(':');
            bool ok = false;
            const uint port = local.mid(colon + 1).toUInt(&ok, 16);
            // Without a colon the index is -1, and mid(0) would parse the whole field as a number;
            // the check on colon keeps that out of the set.
            if (colon > 0 && ok)
                ports.insert(static_cast<uint16_t>(port));
        }
    }
    return ports;
}

// Draws until a port is not in the given set. Nothing is bound here, so the result reflects only
// the moment at which the tables were read. If all draws hit used ports, the last one drawn is
// returned.
uint16_t RandomFreePort(const QSet<uint16_t>& used)
{
    uint16_t port = 0;
    for (int i = 0; i < PORT_TRIES; ++i)
    {
        // The remainder runs from 0 to 60999, so ports run from 4096 to 65095 and the sum always
        // fits 16 bits.
        port = static_cast<uint16_t>(RandomValue<uint16_t>() % PORT_TRIES + PORT_BASE);
        if (!used.contains(port))
            break;
    }
    return port;
}

} // namespace

// Some defaults are computed from other preferences, folders or random data, so two calls for the
// same id can differ. Anything not listed in the switch falls through to the key table's own
// default.
QVariant CPreferenceStore::DefaultValue(EPref id)
{
    const SPreferenceKey& key = PreferenceKey(id);
    switch (id)
    {
    case EPref::Nick:
        return GetHomepageURL(GetWebMirrorAlertLevel());
    case EPref::MaxConnections:
        return GetRecommendedMaxConnections();
    case EPref::MaxConnectionsPerFiveSeconds:
        return GetDefaultConnectsPerFiveSeconds();
    case EPref::NotifierConfiguration:
        return GetDefaultDirectory(OV_CONFIGDIR) + QStringLiteral("Notifier.ini");
    case EPref::FileBufferSize:
    {
        const int64_t pref = GetInt(EPref::FileBufferSizePref);
        // Converts the older setting in steps of 15000 bytes, rounded to the nearest multiple of
        // 1024: 1 gives 15512 / 1024 = 15, hence 15360. Zero means nothing was set and gives
        // 262144.
        return QVariant::fromValue<qlonglong>(pref != 0 ? ((pref * 15000 + 512) / 1024) * 1024 : 262144);
    }
    case EPref::QueueSize:
    {
        const int64_t pref = GetInt(EPref::QueueSizePref);
        // The older setting counts in hundreds: 50 gives 5000, which is also the result when it is
        // zero.
        return QVariant::fromValue<qlonglong>(pref != 0 ? pref * 100 : 5000);
    }
    case EPref::WebTemplateFile:
        return GetDefaultDirectory(OV_EXECUTABLEDIR) + QStringLiteral("Ovrix.tmpl");
    case EPref::KadUDPKey:
    {
        // The secret behind the Kademlia verify keys: 128 random bits as 32 hexadecimal digits.
        CryptoPP::byte secret[16];
        // Each call makes a new secret, so a caller that needs a lasting one must store the
        // result. The lower-case digits of toHex match the pattern in IsUsableSecret.
        CryptoPP::AutoSeededRandomPool().GenerateBlock(secret, sizeof secret);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(secret), sizeof secret).toHex());
    }
    default:
        break;
    }
    if (key.type == EPrefType::Font)
        return QByteArray(FONT_SIZE, '\0');
    if (key.IsText())
        return QString::fromLatin1(key.textDefault);
    return QVariant::fromValue<qlonglong>(key.intDefault);
}

// Only the Kademlia secret has a fixed form to check; for other ids, any text that is not empty
// will do.
bool CPreferenceStore::IsUsableSecret(EPref id, const QString& stored)
{
    if (id != EPref::KadUDPKey)
        return !stored.isEmpty();
    static const QRegularExpression hex128(QStringLiteral("^[0-9a-f]{32}$"));
    return hex128.match(stored).hasMatch();
}

// Fills the slots in enum order, so a default derived from another preference sees that one as it
// stands at that moment. The corrections run last because they compare values with each other.
void CPreferenceStore::SetDefaults()
{
    for (int i = 0; i < PREF_COUNT; ++i)
        values[i] = DefaultValue(static_cast<EPref>(i));
    ApplyLoadCorrections();
}

// Brings the whole table into a state the rest of the program can use. Capacities are settled
// before the rates measured against them, and the address list is parsed at the end from the
// stored text.
void CPreferenceStore::ApplyLoadCorrections()
{
    // A nick that is merely a generated homepage address is refreshed, so it follows the present
    // mirror level; a nick the user chose stays.
    if (GetText(EPref::Nick).isEmpty() || IsDefaultNick(GetText(EPref::Nick)))
        SetValue(EPref::Nick, GetHomepageURL(GetWebMirrorAlertLevel()));
    CorrectFolders();

    // A negative capacity means no more than none at all.
    if (GetInt(EPref::DownloadCapacity) <= 0)
        CorrectLoadedValue(EPref::DownloadCapacity, 96, QStringLiteral("is no capacity"));
    if (GetInt(EPref::UploadCapacityNew) <= 0)
        CorrectLoadedValue(EPref::UploadCapacityNew, UNKNOWN_CAPACITY, QStringLiteral("is no capacity"));
    for (auto [rate, capacity] : {std::pair{EPref::MaxUpload, EPref::UploadCapacityNew},
                                  std::pair{EPref::MaxDownload, EPref::DownloadCapacity}})
    {
        // Keeps the low 16 bits: 65636 becomes 100. The comparison with the capacity below uses
        // this reduced value, not the loaded one.
        const int64_t value = GetInt(rate) & 0xFFFF;
        if (value != GetInt(rate))
            CorrectLoadedValue(rate, value, QStringLiteral("does not fit 16 bits"));
        // UNLIMITED is a marker and not a rate, so it must not be scaled down. With a capacity of
        // 96, a limit of 120 becomes 76, as the fraction of 76.8 is dropped.
        if (value > GetInt(capacity) && value != UNLIMITED)
            CorrectLoadedValue(rate, static_cast<int64_t>(GetInt(capacity) * 0.8),
                               QStringLiteral("is above \"%1\" %2 (a limit above the capacity becomes four fifths "
                                              "of it)")
                                   .arg(QString::fromLatin1(PreferenceKey(capacity).key))
                                   .arg(GetInt(capacity)));
    }

    // The half-open limit was set for another system: it starts from that of this one.
    if (GetInt(EPref::WinXPSP2OrHigher) != (IsWindowsXPSP2OrLater() ? 1 : 0))
        CorrectLoadedValue(EPref::MaxHalfConnections, IsWindowsXPSP2OrLater() ? 9 : 50,
                           QStringLiteral("was set for another system"));
    SetValue(EPref::BindAddr, GetText(EPref::BindAddr).trimmed());
    // Tests the low 16 bits, so 65536 counts as no port just as 0 does.
    if ((GetInt(EPref::Port) & 0xFFFF) == 0)
        SetInt(EPref::Port, GetRandomTCPPort());
    // Only the absent marker leads to a random port. Unlike the TCP port, a stored 0 is kept as 0.
    if (GetInt(EPref::UDPPort) == UDP_PORT_ABSENT)
        SetInt(EPref::UDPPort, GetRandomUDPPort());
    else
        SetInt(EPref::UDPPort, GetInt(EPref::UDPPort) & 0xFFFF);

    // The unsigned cast turns a negative number into a huge one, so -1 also ends up as 10.
    if (static_cast<uint32_t>(GetInt(EPref::DeadServerRetry)) > 10)
        CorrectLoadedValue(EPref::DeadServerRetry, 10, QStringLiteral("is above 10"));
    const auto splitter = static_cast<uint32_t>(GetInt(EPref::SplitterbarPosition));
    // Clamped as an unsigned number: a negative position becomes very large and lands on 93, not
    // on 9.
    SetInt(EPref::SplitterbarPosition, std::clamp<uint32_t>(splitter, 9, 93));
    // The left value must exceed the right one by at least 2: 33 and 34 are reset to the default
    // pair, 33 and 35 are kept.
    if (static_cast<uint32_t>(GetInt(EPref::SplitterbarPositionStat_HR)) + 1 >=
        static_cast<uint32_t>(GetInt(EPref::SplitterbarPositionStat_HL)))
    {
        SetInt(EPref::SplitterbarPositionStat_HL, 66);
        SetInt(EPref::SplitterbarPositionStat_HR, 33);
    }
    const int64_t serverSplitter = GetInt(EPref::SplitterbarPositionServer);
    // An out-of-range position goes back to 75 and not to the nearest limit: 95 becomes 75, while
    // 90 stays.
    if (serverSplitter > 90 || serverSplitter < 10)
        SetInt(EPref::SplitterbarPositionServer, 75);

    if (GetText(EPref::IRCFilterName).isEmpty())
        SetInt(EPref::IRCUseFilter, 0);
    if (!GetBool(EPref::VerboseOptions))
    {
        // Clears a whole run of the enum. Any preference inserted between Verbose and
        // LogUlDlEvents is switched off here too, so the order of the enumerators matters.
        for (int i = Index(EPref::Verbose); i <= Index(EPref::LogUlDlEvents); ++i)
            SetInt(static_cast<EPref>(i), 0);
        if (GetBool(EPref::RestoreLastLogPane) && GetInt(EPref::LastLogPaneID) >= 2)
            SetInt(EPref::LastLogPaneID, 1);
    }
    if (GetInt(EPref::MaxChatHistoryLines) == 0)
        CorrectLoadedValue(EPref::MaxChatHistoryLines, 100, QStringLiteral("is no history"));
    const QString configTemplate = GetDefaultDirectory(OV_CONFIGDIR) + QStringLiteral("Ovrix.tmpl");
    // A template in the configuration folder replaces the one beside the program only while the
    // preference still holds its default; a path chosen by the user is left alone.
    if (GetText(EPref::WebTemplateFile) == DefaultValue(EPref::WebTemplateFile).toString() &&
        QFile::exists(configTemplate))
        SetValue(EPref::WebTemplateFile, configTemplate);
    if (GetInt(EPref::ExtractMetaData) > 1)
        SetInt(EPref::ExtractMetaData, 1);
    // Font data of another length cannot be a whole font record, so it is replaced by the same
    // zeroed block that DefaultValue returns.
    for (EPref font : {EPref::HyperTextFont, EPref::LogTextFont})
        if (GetBytes(font).size() != FONT_SIZE)
            SetValue(font, QByteArray(FONT_SIZE, '\0'));
    if (GetInt(EPref::StatsAverageMinutes) == 0)
        CorrectLoadedValue(EPref::StatsAverageMinutes, 5, QStringLiteral("is no period"));
    if (GetInt(EPref::MinUpload) == 0)
        CorrectLoadedValue(EPref::MinUpload, 1, QStringLiteral("is no rate"));
    if (!IsWindowsXPSP2OrLater())
        SetInt(EPref::NotifierSendMail, 0);
    CorrectLoadedValue(EPref::CryptTCPPaddingLength,
                       std::min<int64_t>(GetInt(EPref::CryptTCPPaddingLength), 254) & 0xFF,
                       QStringLiteral("is outside 0 to 254"));
    SetValue(EPref::CommentFilter, GetText(EPref::CommentFilter).toLower());
    CorrectRanges();
    ParseAllowedIPs();
}

// An empty text stands for "use the default" throughout: the checks that reject a folder only
// clear it, and the steps after them fill it in. The checks must therefore come before the
// defaults, and SetFolderPath after both.
void CPreferenceStore::CorrectFolders()
{
    // A relative folder would depend on where the program happened to be started: it gives way to the default.
    for (const EPref id : {EPref::IncomingDir, EPref::ToolbarBitmapFolder, EPref::SkinProfileDir})
    {
        if (!GetText(id).isEmpty() && !IsAbsolutePath(GetText(id)))
        {
            WriteLogWarning("Ignoring \"%s\" \"%s\": a folder must be an absolute path", PreferenceKey(id).key,
                            GetText(id));
            SetValue(id, QString());
        }
    }
    // Every file of the incoming folder is shared.
    if (const QString refused =
            GetText(EPref::IncomingDir).isEmpty() ? QString() : RefusedIncomingReason(GetText(EPref::IncomingDir));
        !refused.isEmpty())
    {
        WriteLogWarning("Ignoring \"%s\" \"%s\": %s", PreferenceKey(EPref::IncomingDir).key,
                        GetText(EPref::IncomingDir), refused);
        SetValue(EPref::IncomingDir, QString());
    }
    if (GetText(EPref::IncomingDir).isEmpty())
        SetValue(EPref::IncomingDir, GetDefaultDirectory(OV_INCOMINGDIR, true));
    SetValue(EPref::IncomingDir, CanonicalizePath(GetText(EPref::IncomingDir)));
    SetFolderPath(OV_INCOMINGDIR, GetText(EPref::IncomingDir));
    // The main temporary folder must be filled in before CorrectTempDirs, which places it at the
    // head of its list.
    if (GetText(EPref::TempDir).isEmpty())
        SetValue(EPref::TempDir, GetDefaultDirectory(OV_TEMPDIR, true));
    CorrectTempDirs();
    if (GetText(EPref::ToolbarBitmapFolder).isEmpty())
        SetValue(EPref::ToolbarBitmapFolder, GetDefaultDirectory(OV_TOOLBARDIR, true));
    SetFolderPath(OV_TOOLBARDIR, GetText(EPref::ToolbarBitmapFolder));
    if (GetText(EPref::SkinProfileDir).isEmpty())
        SetValue(EPref::SkinProfileDir, GetDefaultDirectory(OV_SKINDIR, true));
    SetFolderPath(OV_SKINDIR, GetText(EPref::SkinProfileDir));
}

// Merges the main folder and the additional ones into one list, main folder first, and drops
// blank, relative and repeated entries. The list handed to SetTempDirectories has at least one
// entry.
void CPreferenceStore::CorrectTempDirs()
{
    std::vector<QString> list;
    const QStringList pieces = (GetText(EPref::TempDir) + u'|' + GetText(EPref::TempDirs)).split(u'|');
    for (const QString& raw : pieces)
    {
        if (raw.trimmed().isEmpty())
            continue;
        if (!IsAbsolutePath(raw.trimmed()))
        {
            WriteLogWarning("Ignoring the temporary folder \"%s\": a folder must be an absolute path", raw.trimmed());
            continue;
        }
        const QString piece = CanonicalizePath(raw.trimmed());
        // Compared after canonicalizing, so different spellings of one path can meet. The first
        // occurrence keeps its place: "/t" as main folder with "/t|/u" as additional ones gives
        // two entries.
        const bool known = std::any_of(
            list.begin(), list.end(), [&](const QString& dir) { return dir.compare(piece, Qt::CaseInsensitive) == 0; });
        if (known)
            continue;
        if (!QDir(piece).exists())
            QDir().mkpath(piece);
        // A folder that cannot be created is dropped only if an earlier one was accepted; the
        // first absolute entry stays in the list even when it does not exist.
        if (!QDir(piece).exists() && !list.empty())
            continue;
        list.push_back(piece);
    }
    if (list.empty())
        list.push_back(CanonicalizePath(GetDefaultDirectory(OV_TEMPDIR, true)));
    SetTempDirectories(list);
}

// Returns a copy of the log settings, so later changes to the preferences do not reach options
// handed out earlier.
SLogOptions CPreferenceStore::GetLogOptions()
{
    SLogOptions options;
    options.verbose = GetBool(EPref::Verbose);
    options.fullVerbose = GetBool(EPref::FullVerbose);
    options.saveLogToDisk = GetBool(EPref::SaveLogToDisk);
    options.saveDebugToDisk = GetBool(EPref::SaveDebugToDisk);
    options.debugLogLevel = static_cast<int>(GetInt(EPref::DebugLogLevel));
    // The cut counts characters before the conversion, so the resulting byte string may be longer
    // than 127 in a multi-byte encoding.
    options.dateTimeFormat4Log = GetText(EPref::DateTimeFormat4Log).left(127).toLocal8Bit();
    options.maxLogFileSize = static_cast<uint32_t>(GetInt(EPref::MaxLogFileSize));
    options.logFileFormat = static_cast<int>(GetInt(EPref::LogFileFormat));
    return options;
}

bool CPreferenceStore::IsClientCryptLayerRequested()
{
    return GetBool(EPref::CryptLayerSupported) && GetBool(EPref::CryptLayerRequested);
}

// Builds on IsClientCryptLayerRequested, so a stored "required" has no effect unless the layer is
// also supported and requested.
bool CPreferenceStore::IsClientCryptLayerRequired()
{
    return IsClientCryptLayerRequested() && GetBool(EPref::CryptLayerRequired);
}

// An unknown upload capacity switches this on regardless of the user's own setting.
bool CPreferenceStore::IsUSSActive()
{
    return GetBool(EPref::USSEnabled) || GetInt(EPref::UploadCapacityNew) == UNKNOWN_CAPACITY;
}

// Callers pass 0 for "not known"; it is stored as the marker that GetUploadCapacity and
// IsUSSActive test for.
void CPreferenceStore::SetUploadCapacity(int kbPerSecond)
{
    SetInt(EPref::UploadCapacityNew, kbPerSecond == 0 ? UNKNOWN_CAPACITY : kbPerSecond);
}

// Callers pass 0 for "no limit". It is stored as UNLIMITED, which ApplyLoadCorrections exempts
// from the comparison with the capacity.
void CPreferenceStore::SetMaxUpload(uint16_t kbPerSecond)
{
    SetInt(EPref::MaxUpload, kbPerSecond == 0 ? UNLIMITED : kbPerSecond);
}

void CPreferenceStore::SetMaxDownload(uint16_t kbPerSecond)
{
    SetInt(EPref::MaxDownload, kbPerSecond == 0 ? UNLIMITED : kbPerSecond);
}

// With estimate set, an unknown capacity is replaced by the best measured rate plus 4, so 20 gives
// 24, or by 16 before anything was measured. Without it the caller gets UNKNOWN_CAPACITY itself
// and must handle it.
int CPreferenceStore::GetUploadCapacity(bool estimate)
{
    const int capacity = static_cast<int>(GetInt(EPref::UploadCapacityNew));
    if (capacity == UNKNOWN_CAPACITY && estimate)
        return maxMeasuredUploadRate > 0 ? maxMeasuredUploadRate + 4 : 16;
    return capacity;
}

void CPreferenceStore::UpdateMaxUploadRate(int kbPerSecond)
{
    // Ignores gains of a single unit, so small fluctuations do not rescale the graph: after 20, a
    // rate of 21 is skipped and 22 is taken.
    if (kbPerSecond <= maxMeasuredUploadRate + 1)
        return;
    maxMeasuredUploadRate = kbPerSecond;
    // The graph's range depends on the measurement only while the capacity is unknown.
    if (GetInt(EPref::UploadCapacityNew) == UNKNOWN_CAPACITY)
        View().SetRateGraphRange(false, GetUploadCapacity(true));
}

int CPreferenceStore::GetWebMirrorAlertLevel()
{
    return GetBool(EPref::UpdateNotifyTestClient) ? static_cast<int>(GetInt(EPref::WebMirrorAlertLevel)) : 0;
}

// Maps a mirror level to an address. Levels 3 to 99 are numbered from 1, so level 5 gives number
// 3; levels 100 to 199 use the level itself; level 201 gives mirror 2. Negative levels and those
// above 202 give the same address as level 0.
QString CPreferenceStore::GetHomepageURL(int level)
{
    if (level == 0)
        return QStringLiteral("http://www.ovrix.net");
    if (level == 1)
        return QStringLiteral("http://www.ovrix.org");
    if (level == 2)
        return QStringLiteral("http://www.ovrix.com");
    if (level >= 3 && level <= 99)
        return QStringLiteral("http://www%1.ovrix.net").arg(level - 2);
    if (level >= 100 && level <= 149)
        return QStringLiteral("http://www%1.ovrix.org").arg(level);
    if (level >= 150 && level <= 199)
        return QStringLiteral("http://www%1.ovrix.com").arg(level);
    if (level >= 200 && level <= 202)
        return QStringLiteral("http://mirror%1.ovrix.net").arg(level - 199);
    return QStringLiteral("http://www.ovrix.net");
}

QString CPreferenceStore::CleanUserNick(const QString& typed)
{
    constexpr qsizetype MAX_NICK_LENGTH = 50;
    // Trimmed a second time because the cut at 50 characters may fall just after a space.
    const QString nick = typed.trimmed().left(MAX_NICK_LENGTH).trimmed();
    if (nick.isEmpty() || nick.contains(QLatin1Char('?')))
        return GetHomepageURL(GetWebMirrorAlertLevel());
    return nick;
}

// Recognizes an address generated for any level, not just the present one. If GetHomepageURL
// changes, nicks stored from its former results no longer count as defaults.
bool CPreferenceStore::IsDefaultNick(const QString& nick)
{
    for (int level = 0; level < 255; ++level)
        if (nick == GetHomepageURL(level))
            return true;
    return false;
}

int CPreferenceStore::GetRecommendedMaxConnections()
{
    // No system limit of TCP connections here.
    return 500;
}

uint16_t CPreferenceStore::GetRandomTCPPort()
{
    return RandomFreePort(PortsInUse({"/proc/net/tcp", "/proc/net/tcp6"}));
}

uint16_t CPreferenceStore::GetRandomUDPPort()
{
    return RandomFreePort(PortsInUse({"/proc/net/udp", "/proc/net/udp6"}));
}

// Its ranges differ from those of GetHomepageURL: levels 1 to 99 and 202 have no host of their own
// here and share the general one.
QString CPreferenceStore::GetVersionCheckBaseURL(int level)
{
    if (level >= 100 && level <= 149)
        return QStringLiteral("http://vcheck%1.ovrix.org").arg(level);
    if (level >= 150 && level <= 199)
        return QStringLiteral("http://vcheck%1.ovrix.com").arg(level);
    if (level == 200 || level == 201)
        return QStringLiteral("http://vmirror%1.ovrix.net").arg(level - 199);
    return QStringLiteral("http://vcheck.ovrix.net");
}

bool CPreferenceStore::IsRunAsUserEnabled()
{
    // Every folder must lie beside the program, where another account can be given them; per-user folders sit
    // in a home nobody else may enter.
    return GetBool(EPref::RunAsUnprivilegedUser) && GetUserDirMode() == USERDIRMODE_PROGRAM;
}

QString CPreferenceStore::GetAppVersionText()
{
    return CServiceRegistry::GetVersionText();
}

void CPreferenceStore::UpdateLastVersionCheck()
{
    SetInt(EPref::VersionCheckLastAutomatic, CClock::GetTime());
}

// Rebuilds the list from the preference text, so it must run again whenever that text changes.
// Entries that do not parse are skipped without ending the loop.
void CPreferenceStore::ParseAllowedIPs()
{
    allowedIPs.clear();
    for (const QString& piece : GetText(EPref::WebAllowedIPs).split(u';'))
    {
        const std::optional<uint32_t> address = ParseDottedIPv4(piece.trimmed());
        // All zeros and all ones are not addresses of a single host; both values look the same in
        // either byte order.
        if (address && *address != 0 && *address != 0xFFFFFFFF)
            allowedIPs.push_back(*address);
    }
}

// VerifyPassword passes the stored text to CPasswordDigest::Verify, so every writer of a password
// preference has to go through Make.
void CPreferenceStore::SetWebAdminPassword(const QString& password)
{
    SetValue(EPref::WebPassword, CPasswordDigest::Make(password));
}

void CPreferenceStore::SetWebGuestPassword(const QString& password)
{
    SetValue(EPref::WebPasswordLow, CPasswordDigest::Make(password));
}

void CPreferenceStore::SetMobilePassword(const QString& password)
{
    SetValue(EPref::MobilePassword, CPasswordDigest::Make(password));
}

bool CPreferenceStore::VerifyWebGuestPassword(const QString& password)
{
    return VerifyPassword(EPref::WebPasswordLow, password);
}

// A successful check may also write: when Verify supplies a renewed digest, it replaces the stored
// one. A failed check leaves the preference untouched.
bool CPreferenceStore::VerifyPassword(EPref id, const QString& password)
{
    QString upgraded;
    if (!CPasswordDigest::Verify(password, GetText(id), &upgraded))
        return false;
    if (!upgraded.isEmpty())
        SetValue(id, upgraded);
    return true;
}

// The file name comes from the preference key in lower case, so renaming a key makes the program
// look for a different file.
QString CPreferenceStore::GetSecretFile(EPref id)
{
    return GetDefaultDirectory(OV_CONFIGDIR, true) + QString::fromLatin1(PreferenceKey(id).key).toLower() +
           QStringLiteral(".secret");
}

uint32_t CPreferenceStore::ResetStatsColor(int index)
{
    if (index < 0 || index >= STATS_COLOUR_COUNT)
        return 0;
    // The colours are addressed by offset from StatsStatColor0, so their enumerators must stay
    // adjacent and in order.
    const auto id = static_cast<EPref>(Index(EPref::StatsStatColor0) + index);
    SetValue(id, DefaultValue(id));
    return static_cast<uint32_t>(GetInt(id));
}

// An index out of range gives 0, which a stored colour may also be, so the result does not reveal
// a bad index.
uint32_t CPreferenceStore::GetStatsColor(int index)
{
    if (index < 0 || index >= STATS_COLOUR_COUNT)
        return 0;
    return static_cast<uint32_t>(GetInt(static_cast<EPref>(Index(EPref::StatsStatColor0) + index)));
}

// Writes only the colours that differ and reports whether there were any. Entries beyond
// STATS_COLOUR_COUNT are ignored, and a count of zero or less changes nothing.
bool CPreferenceStore::SetAllStatsColors(int count, const uint32_t* colours)
{
    bool changed = false;
    for (int i = 0; i < std::min(count, STATS_COLOUR_COUNT); ++i)
    {
        if (GetStatsColor(i) == colours[i])
            continue;
        SetInt(static_cast<EPref>(Index(EPref::StatsStatColor0) + i), colours[i]);
        changed = true;
    }
    return changed;
}

void CPreferenceStore::GetAllStatsColors(int count, uint32_t* colours)
{
    // Clears the caller's whole array first, so entries beyond the known colours read as 0. The
    // array must have room for count numbers.
    std::fill_n(colours, std::max(count, 0), 0u);
    for (int i = 0; i < std::min(count, STATS_COLOUR_COUNT); ++i)
        colours[i] = GetStatsColor(i);
}
