/*
 * Turns the exception being handled into text by rethrowing it and catching it by type.
 */
#include "servers/connection/ServerPacketError.h"

#include "core/io/FileException.h"

#include <new>

QString DescribeServerPacketError(const QString& packetKind)
{
    try
    {
        // Without an exception being handled, this would end the program.
        throw;
    }
    catch (const CFileException& error)
    {
        // Rebuilt so that the text names the packet kind.
        return QString::fromStdString(CFileException(error.GetCause(), error.GetOsError(), packetKind).what());
    }
    catch (const std::bad_alloc&)
    {
        return QStringLiteral("CMemoryException");
    }
    catch (const QString& message)
    {
        return message;
    }
    catch (...)
    {
        return QStringLiteral("Unknown exception");
    }
}
