/*
 * Divides a measured reference width by its base, so 297 pixels give 1.5 and 150 give 1.
 */
#include "gui/controls/FontWidthScale.h"

#include <QString>

#include <algorithm>

double FontWidthScale(const QFontMetrics& metrics)
{
    static const QString reference = QStringLiteral("eD2K:Not Connected|Kad:Not Connected");
    return std::max(1.0, metrics.horizontalAdvance(reference) / 198.0);
}
