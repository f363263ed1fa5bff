#pragma once

#include <QString>

class IQuestionBox;

// The program's place in the desktop: the handler of ed2k links and of collection files, and the start at logon.
// A link handler is a desktop entry of ours made the default of its type in the user's mimeapps.list; the
// collection type is a shared-mime-info package of ours; the start at logon is an autostart entry. An entry of
// that name that is not ours, or a mimeapps.list that does not parse, is left as it is and the step fails.
class CShellRegistration final
{
public:
    static const QString ED2K_TYPE;
    static const QString COLLECTION_TYPE;
    static const QString ED2K_ENTRY;
    static const QString COLLECTION_ENTRY;
    static const QString AUTOSTART_ENTRY;

    // For the running program, with the user's folders as the environment names them now.
    static CShellRegistration ForThisProgram();
    explicit CShellRegistration(const QString& programPath);

    // Checking: whether something is left to register (the link handler, or, when asked, the collection files).
    // Otherwise registers what is missing, saving the earlier handler first; a question goes to the box unless
    // silent, and without a box nobody says yes. False when not checking.
    bool RegisterEd2kLinkHandler(bool checkOnly, bool silent, bool collectionFiles, IQuestionBox* box = nullptr);
    // Keeps the type's current default application unless one is kept already.
    void BackupEd2kLinkHandler();
    // Makes the kept default application the handler again and forgets it.
    void RestoreEd2kLinkHandler();
    // Checking: true when the collection files are not ours. Otherwise registers them; false.
    bool RegisterCollectionFileType(bool checkOnly);

    void SetAutoStart();
    void RemoveAutoStart();

    // The Exec value of our entries: the program, then the field code or switch.
    QString GetCommand(const QString& argument) const;

    QString GetEntryPath(const QString& entryName) const;
    QString GetAutoStartPath() const;
    QString GetMimePackagePath() const;

private:
    bool IsHandler(const QString& type, const QString& entryName, const QString& argument) const;
    bool WriteEntry(const QString& path, const QString& kind, const QString& body) const;
    bool MakeDefault(const QString& entryName, const QString& type) const;
    bool RegisterEd2kLinks() const;

    QString programPath;
    QString dataHome;
    QString configHome;
};
