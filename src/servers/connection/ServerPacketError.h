#pragma once

#include <QString>

// For a catch (...) block around the handling of a server's packet: the text of the exception being handled, a
// read past the packet's end naming the packet kind ("server packet", "server UDP packet").
QString DescribeServerPacketError(const QString& packetKind);
