#pragma once

#include "files/partfile/DownloadFixture.h"
#include "TestFiles.h"
#include "TestPaths.h"
#include "TestTools.h"

#include <QDir>
#include <QRegularExpression>

#include <vector>

// A member of a ZIP as zipinfo tells it.
struct SZipMember
{
    QString name;
    uint64_t headerOffset = 0;
};

// Downloads of archives made by the tools, partly or wholly on disk.
class ArchiveDownloadTest : public DownloadTest
{
protected:
    // A ZIP of six incompressible members, and the offsets of their local headers.
    QByteArray MakeZip(std::vector<SZipMember>& members)
    {
        QDir(dir.path()).mkpath(u"members"_s);
        const QString zip = dir.filePath(u"source.zip"_s);
        QStringList arguments{u"-q"_s, u"-j"_s, zip};
        for (int i = 0; i < 6; ++i)
        {
            const QString member = dir.filePath(u"members/member%1.bin"_s.arg(i));
            WritePseudoRandomFile(member, 30000, uint32_t(i + 11));
            arguments << member;
        }
        RunTool(u"zip"_s, arguments);
        const QString listing = QString::fromUtf8(RunTool(u"zipinfo"_s, {u"-v"_s, zip}));
        static const QRegularExpression entry(u"Central directory entry #\\d+:\\s*-+\\s*(\\S+)"_s);
        static const QRegularExpression offset(u"offset of local header from start of archive:\\s+(\\d+)"_s);
        auto names = entry.globalMatch(listing);
        auto offsets = offset.globalMatch(listing);
        while (names.hasNext() && offsets.hasNext())
            members.push_back({names.next().captured(1), offsets.next().captured(1).toULongLong()});
        return ReadFile(zip);
    }
    // A download of the bytes of which only the first `present` are on disk.
    CPartFile& Download(const QString& name, const QByteArray& bytes, uint64_t present)
    {
        CPartFile& file = Add(name, uint64_t(bytes.size()));
        file.SetStatus(StatusReady);
        WriteFile(file.GetFilePath(), bytes.left(qsizetype(present)));
        if (present > 0)
            file.FillGap(0, present - 1);
        return file;
    }
    QString MakeRar(const QStringList& options, const QStringList& names)
    {
        const QString rar = dir.filePath(u"source.rar"_s);
        QStringList arguments{QStringLiteral(OVRIX_SOURCE_DIR "/tests/services/archive/make_rar.py"), rar};
        arguments << options;
        for (int i = 0; i < names.size(); ++i)
        {
            const QString source = dir.filePath(u"rar%1"_s.arg(i));
            WritePseudoRandomFile(source, 5000, uint32_t(i + 3));
            arguments << names[i] + u'=' + source;
        }
        RunTool(u"/usr/bin/python3"_s, arguments);
        return rar;
    }
    // A plain ISO 9660 image and a bootable Joliet one of a small tree with README.TXT and a folder.
    void MakeIsos(QString& plain, QString& bootable)
    {
        using namespace Qt::StringLiterals;
        QDir(dir.path()).mkpath(u"tree/sub"_s);
        WriteFile(dir.filePath(u"tree/README.TXT"_s), "read me");
        WriteFile(dir.filePath(u"tree/sub/inner.txt"_s), "inner");
        WriteFile(dir.filePath(u"tree/boot.img"_s), QByteArray(2048, 'b'));
        plain = dir.filePath(u"plain.iso"_s);
        RunTool(u"genisoimage"_s, {u"-quiet"_s, u"-o"_s, plain, dir.filePath(u"tree"_s)});
        bootable = dir.filePath(u"boot.iso"_s);
        RunTool(u"xorriso"_s,
                {u"-as"_s, u"mkisofs"_s, u"-quiet"_s, u"-J"_s, u"-b"_s, u"boot.img"_s, u"-no-emul-boot"_s, u"-o"_s,
                 bootable, dir.filePath(u"tree"_s)},
                {}, 60000);
    }
};
