#pragma once

#include <QString>

class CStatisticsTree;

// The statistics tree as a stand-alone HTML page with its 21 images beside it. The page is written through a
// temporary file, so that a failed write leaves no half-written page; images that cannot be copied are skipped.
// False with the reason in error when the page could not be written.
bool ExportStatisticsPage(CStatisticsTree& tree, const QString& path, QString* error);

// The page's text as the export writes it.
QString BuildStatisticsExportPage(CStatisticsTree& tree);
