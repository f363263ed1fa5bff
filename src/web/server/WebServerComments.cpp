#include "web/server/WebServer.h"

#include "core/registry/ServiceRegistry.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "kademlia/store/Entry.h"
#include "peers/client/UpDownClient.h"
#include "web/net/WebConnection.h"
#include "web/server/TemplateFill.h"

#include <QStringList>

#include <array>
#include <memory>
#include <vector>

namespace
{
// One line of the list: user name, file name, comment, rating text.
using SCommentLine = std::array<QString, 4>;

struct SComments
{
    bool found = false;
    QString fileName;
    std::vector<SCommentLine> lines;
};

// What sources and the distributed network said about the download: read on the main thread, which owns both.
void ReadComments(const QByteArray& hash, SComments& out)
{
    CPartFile* file = theApp.downloadqueue && hash.size() == 16
                          ? theApp.downloadqueue->FindFileByHash(reinterpret_cast<const uint8_t*>(hash.constData()))
                          : nullptr;
    if (!file)
        return;
    out.found = true;
    out.fileName = file->GetFileName();
    for (const CUpDownClient* source : file->GetSourceList())
    {
        if (source->GetFileRating() == 0 && source->GetFileComment().isEmpty())
            continue;
        const QString* user = source->GetUserName();
        out.lines.push_back({user ? *user : QString(), source->GetClientFilename(), source->GetFileComment(),
                             GetFileRatingText(source->GetFileRating())});
    }
    for (const auto& note : file->GetKadNotes())
        out.lines.push_back({QString(), note->GetCommonFileName(),
                             note->GetStrTagValue(Kademlia::CEntry::TAG_DESCRIPTION),
                             GetFileRatingText(int(note->GetIntTagValueOrZero(Kademlia::CEntry::TAG_FILERATING)))});
}

// The line section holds four "%s" for the four texts, in order. They are put in by position, never by a format
// function: the template is outside input too.
QString FormatLine(const QString& format, const SCommentLine& texts)
{
    const QStringList pieces = format.split(QStringLiteral("%s"));
    QString line = pieces.first();
    for (qsizetype i = 1; i < pieces.size(); ++i)
        line += (size_t(i - 1) < texts.size() ? texts[size_t(i - 1)] : QString()) + pieces[i];
    return line;
}

// Outside text for the list: escaped for a script string as the desktop's list is, its brackets as entities as
// all outside text on the pages.
QString Escaped(const QString& text)
{
    return CWebServer::EscapeHtml(text, true).replace(u'[', QStringLiteral("&#91;"));
}
} // namespace

QString CWebServer::BuildCommentListPage(const WebRequest& request) const
{
    if (!request.server)
        return {};
    const QByteArray hash = ParseFileHash(GetUrlParameter(request.url, QStringLiteral("filehash")));
    if (hash.isEmpty())
        return {};
    auto comments = std::make_shared<SComments>();
    RunOnMainThread(request, [hash, comments] { ReadComments(hash, *comments); });
    if (!comments->found)
        return {};

    const auto t = GetTemplates();
    QString lines;
    for (SCommentLine texts : comments->lines)
    {
        for (QString& text : texts)
            text = Escaped(text);
        lines += FormatLine(t->sCommentListLine, texts);
    }
    MarkerValues markers = {
        {QStringLiteral("[COMMENTS]"),
         LoadResourceString(716) + QStringLiteral(": ") + EscapePageText(comments->fileName)},
        {QStringLiteral("[COMMENTLINES]"), lines},
        {QStringLiteral("[CharSet]"), QStringLiteral("utf-8")},
    };
    static const std::pair<const char*, uint32_t> LABELS[] = {
        {"[USERNAME]", 264}, {"[FILENAME]", 254}, {"[COMMENT]", 716}, {"[RATING]", 267}, {"[CLOSE]", 389},
    };
    AddLabelMarkers(markers, LABELS, &LoadResourceString);
    return ReplaceMarkers(t->sCommentList, markers);
}
