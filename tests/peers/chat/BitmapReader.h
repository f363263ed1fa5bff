#pragma once

#include "TestTools.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// A Windows bitmap read by a reader of its own, written from the file format (file header, info header, palette,
// rows bottom-up padded to four bytes), not from the code that writes it: what a peer's decoder would see.
struct SBitmapView
{
    int fileSizeField = 0;
    int length = 0;
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    int compression = -1;
    QStringList palette; // "rrggbb"
    QStringList rows;    // top row first, one character per pixel: the palette index
};

inline SBitmapView ReadBitmapOutside(const QByteArray& bmp)
{
    static const char* const script = R"PY(
import json, struct, sys
b = sys.stdin.buffer.read()
if b[:2] != b'BM':
    sys.exit('not a bitmap')
size, _, _, offset = struct.unpack('<IHHI', b[2:14])
hs, w, h, planes, bpp, comp, isz, xp, yp, used, imp = struct.unpack('<IiiHHIIiiII', b[14:54])
count = used or (1 << bpp if bpp <= 8 else 0)
palette = [b[14 + hs + 4 * i:14 + hs + 4 * i + 3][::-1].hex() for i in range(count)]
stride = ((w * bpp + 31) // 32) * 4
rows = []
for y in range(abs(h)):
    source = abs(h) - 1 - y if h > 0 else y
    line = b[offset + source * stride:offset + (source + 1) * stride]
    if bpp == 1:
        rows.append(''.join(str((line[x // 8] >> (7 - x % 8)) & 1) for x in range(w)))
print(json.dumps({'size': size, 'length': len(b), 'width': w, 'height': abs(h), 'bpp': bpp, 'compression': comp,
                  'palette': palette, 'rows': rows}))
)PY";
    const QByteArray out = RunTool(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script)}, bmp);
    const QJsonObject json = QJsonDocument::fromJson(out).object();
    SBitmapView view;
    view.fileSizeField = json.value(QStringLiteral("size")).toInt();
    view.length = json.value(QStringLiteral("length")).toInt();
    view.width = json.value(QStringLiteral("width")).toInt();
    view.height = json.value(QStringLiteral("height")).toInt();
    view.bitsPerPixel = json.value(QStringLiteral("bpp")).toInt();
    view.compression = json.value(QStringLiteral("compression")).toInt(-1);
    for (const QJsonValue& entry : json.value(QStringLiteral("palette")).toArray())
        view.palette.append(entry.toString());
    for (const QJsonValue& entry : json.value(QStringLiteral("rows")).toArray())
        view.rows.append(entry.toString());
    return view;
}
