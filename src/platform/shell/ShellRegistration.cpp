/*
 * Makes this program the desktop's handler for ed2k links and collection files, and starts it with
 * the session, by writing desktop entries and changing the user's default applications.
 * Registration first writes an entry with an owner mark and then names it as the default, so the
 * default points to an entry that is there. An existing entry is replaced only when it bears the
 * right mark, and the defaults change only when their file parses. For links, the previous handler
 * is saved before ours takes over and can be put back later. Check-only calls return true while
 * something remains to be registered.
 */
#include "platform/shell/ShellRegistration.h"

#include "core/registry/QuestionBox.h"
#include "core/fs/AtomicFile.h"
#include "core/fs/FileHelpers.h"
#include "core/text/Localisation.h"
#include "platform/DesktopApplication.h"
#include "platform/RegistryStore.h"
#include "platform/shell/DesktopEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

// The entry names are both file names and the ids by which the defaults refer to them; after a
// renaming, IsHandler and the backup would take entries from earlier runs for somebody else's.
const QString CShellRegistration::ED2K_TYPE = QStringLiteral("x-scheme-handler/ed2k");
const QString CShellRegistration::COLLECTION_TYPE = QStringLiteral("application/x-ovrixcollection");
const QString CShellRegistration::ED2K_ENTRY = QStringLiteral("ovrix.desktop");
const QString CShellRegistration::COLLECTION_ENTRY = QStringLiteral("ovrix-collection.desktop");
const QString CShellRegistration::AUTOSTART_ENTRY = QStringLiteral("OvrixAutoStart.desktop");

namespace
{
constexpr uint32_t STRING_ASSIGN_ED2K_LINKS = 185;
constexpr int MIME_DATABASE_TIMEOUT_MS = 20000;

const QString MAIN_GROUP = QStringLiteral("Desktop Entry");
// Marks the entries this program wrote, with what each is for; an entry without it is somebody else's.
const QString OWNER_KEY = QStringLiteral("X-Ovrix-Entry");
const QString KIND_ED2K = QStringLiteral("ed2k");
const QString KIND_COLLECTION = QStringLiteral("collection");
const QString KIND_AUTOSTART = QStringLiteral("autostart");
const QString MIME_PACKAGE = QStringLiteral("ovrix-collection.xml");
// Where the handler the links had before ours is kept while we hold them.
const QString BACKUP_KEY = QStringLiteral("Software\\Classes\\ed2k\\shell\\open\\command");
const QString OLD_DEFAULT = QStringLiteral("OldDefault");

// The type here has to match COLLECTION_TYPE, since the glob ties the file extension to this type
// and the default is set for that one.
const QByteArray MIME_PACKAGE_XML = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                    "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                                    "  <mime-type type=\"application/x-ovrixcollection\">\n"
                                    "    <comment>Ovrix Collection File</comment>\n"
                                    "    <glob pattern=\"*.ovrixcollection\"/>\n"
                                    "  </mime-type>\n"
                                    "</mime-info>\n";

QString FolderOf(QStandardPaths::StandardLocation location)
{
    return QStandardPaths::writableLocation(location);
}

// The entry may be written: there is none, or it is a well-formed one of ours for the same purpose.
bool MayReplace(const QString& path, const QString& kind)
{
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, so the link test keeps such a link
    // from passing as a free path.
    if (!info.exists() && !info.isSymLink())
        return true;
    CDesktopEntry entry;
    return info.isFile() && !info.isSymLink() && entry.Load(path) && entry.IsWellFormed() &&
           entry.GetValue(MAIN_GROUP, OWNER_KEY) == kind;
}

// xdg-mime rewrites the user's mimeapps.list; one that does not parse is somebody's to mend, not ours to replace.
bool MayChangeDefaults(const QString& configHome)
{
    const QString path = QDir(configHome).filePath(QStringLiteral("mimeapps.list"));
    const QFileInfo info(path);
    if (!info.exists())
        return true;
    CDesktopEntry list;
    return info.isFile() && list.Load(path) && list.IsWellFormed();
}
} // namespace

CShellRegistration CShellRegistration::ForThisProgram()
{
    return CShellRegistration(QCoreApplication::applicationFilePath());
}

CShellRegistration::CShellRegistration(const QString& path)
    : programPath(path), dataHome(FolderOf(QStandardPaths::GenericDataLocation)),
      configHome(FolderOf(QStandardPaths::GenericConfigLocation))
{
}

QString CShellRegistration::GetCommand(const QString& argument) const
{
    // The argument is appended unquoted because quoting would double its percent sign: "/opt/my
    // app/x" with %u gives the quoted path, a blank and %u, which the desktop replaces with the
    // link.
    return CDesktopEntry::QuoteExecArgument(programPath) + QLatin1Char(' ') + argument;
}

QString CShellRegistration::GetEntryPath(const QString& entryName) const
{
    return dataHome + QStringLiteral("/applications/") + entryName;
}

QString CShellRegistration::GetAutoStartPath() const
{
    return configHome + QStringLiteral("/autostart/") + AUTOSTART_ENTRY;
}

QString CShellRegistration::GetMimePackagePath() const
{
    return dataHome + QStringLiteral("/mime/packages/") + MIME_PACKAGE;
}

bool CShellRegistration::IsHandler(const QString& type, const QString& entryName, const QString& argument) const
{
    // The user's own list decides, as the desktop reads it: the first entry named for the type.
    CDesktopEntry list;
    // "a.desktop;b.desktop;" yields "a.desktop"; a second place in the list does not count as
    // being the handler.
    if (configHome.isEmpty() || !list.Load(configHome + QStringLiteral("/mimeapps.list")) ||
        list.GetValue(QStringLiteral("Default Applications"), type).section(QLatin1Char(';'), 0, 0).trimmed() !=
            entryName)
        return false;
    // It is ours only while the entry found first starts this program.
    const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, entryName);
    CDesktopEntry entry;
    // GetValue has undone the escaping applied on writing, so the comparison is with the plain
    // command. After the program has moved, the paths differ and the type counts as unregistered,
    // which leads to a new entry.
    return !path.isEmpty() && entry.Load(path) &&
           entry.GetValue(MAIN_GROUP, QStringLiteral("Exec")) == GetCommand(argument);
}

bool CShellRegistration::WriteEntry(const QString& path, const QString& kind, const QString& body) const
{
    // A newline in the program's path cannot be written into a key file.
    if (programPath.isEmpty() || programPath.contains(QLatin1Char('\n')) || programPath.contains(QLatin1Char('\r')) ||
        !MayReplace(path, kind) || !MakeFolder(QFileInfo(path).absolutePath()))
        return false;
    // The body must end in a newline, because the owner line follows directly. By that line a
    // later run recognises the entry and may replace or remove it.
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Ovrix\n") + body + OWNER_KEY +
                         QLatin1Char('=') + kind + QLatin1Char('\n');
    return WriteFileAtomically(path, text.toUtf8(), nullptr,
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                   QFileDevice::ReadOther);
}

bool CShellRegistration::MakeDefault(const QString& entryName, const QString& type) const
{
    return MayChangeDefaults(configHome) && SetDefaultDesktopId(entryName, type);
}

bool CShellRegistration::RegisterEd2kLinks() const
{
    const QString body = QStringLiteral("Comment=URL: ed2k Protocol\nExec=") +
                         CDesktopEntry::EscapeValue(GetCommand(QStringLiteral("%u"))) +
                         QStringLiteral("\nTerminal=false\nMimeType=") + ED2K_TYPE + QStringLiteral(";\n");
    // A failed write stops here, so the default is not set to an entry that could not be written.
    return WriteEntry(GetEntryPath(ED2K_ENTRY), KIND_ED2K, body) && MakeDefault(ED2K_ENTRY, ED2K_TYPE);
}

bool CShellRegistration::RegisterEd2kLinkHandler(bool checkOnly, bool silent, bool collectionFiles, IQuestionBox* box)
{
    // The backup has to come before registration, which replaces the default it reads.
    if (!checkOnly)
        BackupEd2kLinkHandler();
    if (IsHandler(ED2K_TYPE, ED2K_ENTRY, QStringLiteral("%u")))
    {
        if (checkOnly)
            return collectionFiles && RegisterCollectionFileType(true);
        if (collectionFiles)
            RegisterCollectionFileType(false);
        return false;
    }
    if (checkOnly)
        return true;
    // The result is false whether or not the user agreed or the writing succeeded; a fresh
    // check-only call tells the state.
    if (silent || (box && box->AskYesNo(LoadResourceString(STRING_ASSIGN_ED2K_LINKS))))
        RegisterEd2kLinks();
    return false;
}

void CShellRegistration::BackupEd2kLinkHandler()
{
    const CRegistryStore store = CRegistryStore::CurrentUser();
    // A handler saved earlier stays, so a second call does not overwrite it.
    if (!store.GetString(BACKUP_KEY, OLD_DEFAULT).value_or(QString()).isEmpty())
        return;
    // Our own entry is no earlier handler: keeping it would hand the links back to us at the end of the run.
    const QString current = QueryDefaultDesktopId(ED2K_TYPE);
    if (!current.isEmpty() && current != ED2K_ENTRY)
        store.SetString(BACKUP_KEY, OLD_DEFAULT, current);
}

void CShellRegistration::RestoreEd2kLinkHandler()
{
    const CRegistryStore store = CRegistryStore::CurrentUser();
    const std::optional<QString> old = store.GetString(BACKUP_KEY, OLD_DEFAULT);
    if (!old)
        return;
    // Forgotten only once it is the default again, so that a failed write does not lose it.
    if (old->isEmpty() || MakeDefault(*old, ED2K_TYPE))
        store.DeleteValue(BACKUP_KEY, OLD_DEFAULT);
}

bool CShellRegistration::RegisterCollectionFileType(bool checkOnly)
{
    // Both halves count: the type definition in the package and the default for it. If either is
    // gone, everything is written again.
    if (QFileInfo::exists(GetMimePackagePath()) && IsHandler(COLLECTION_TYPE, COLLECTION_ENTRY, QStringLiteral("%f")))
        return false;
    if (checkOnly)
        return true;
    const QString packagePath = GetMimePackagePath();
    if (!MakeFolder(QFileInfo(packagePath).absolutePath()) || !WriteFileAtomically(packagePath, MIME_PACKAGE_XML))
        return false;
    // The database of the user's folder learns the new type; without the tool the type stays unknown by name.
    QProcess update;
    // The tool reads the packages folder, so the package has to be on disk by now. Its exit code
    // is not looked at, and a missing tool merely fails the wait, so registration goes on in both
    // cases.
    update.start(QStringLiteral("update-mime-database"), {dataHome + QStringLiteral("/mime")});
    if (!update.waitForFinished(MIME_DATABASE_TIMEOUT_MS))
    {
        // Waiting again after the kill lets the process end first; a QProcess should not be
        // destroyed while it is still running.
        update.kill();
        update.waitForFinished();
    }
    const QString body = QStringLiteral("Comment=Ovrix Collection File\nExec=") +
                         CDesktopEntry::EscapeValue(GetCommand(QStringLiteral("%f"))) +
                         QStringLiteral("\nTerminal=false\nNoDisplay=true\nMimeType=") + COLLECTION_TYPE +
                         QStringLiteral(";\n");
    if (WriteEntry(GetEntryPath(COLLECTION_ENTRY), KIND_COLLECTION, body))
        MakeDefault(COLLECTION_ENTRY, COLLECTION_TYPE);
    return false;
}

void CShellRegistration::SetAutoStart()
{
    // With our old entry gone first, a failed write leaves no entry with an outdated path. A
    // foreign file survives both steps, as MayReplace guards each.
    RemoveAutoStart();
    if (configHome.isEmpty())
        return;
    WriteEntry(GetAutoStartPath(), KIND_AUTOSTART,
               QStringLiteral("Exec=") + CDesktopEntry::EscapeValue(GetCommand(QStringLiteral("-AutoStart"))) +
                   QStringLiteral("\nTerminal=false\n"));
}

void CShellRegistration::RemoveAutoStart()
{
    const QString path = GetAutoStartPath();
    // The existence test is needed because MayReplace also agrees to a path with no file.
    if (!configHome.isEmpty() && QFileInfo::exists(path) && MayReplace(path, KIND_AUTOSTART))
        QFile::remove(path);
}
