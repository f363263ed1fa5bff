#pragma once

class CKnownFile;

// The content type of a shared file or a download by its bytes on disk (CONTENT_*), else, when allowed, by its
// extension. A download judges only the bytes it has.
int GetKnownFileContentType(const CKnownFile& file, bool allowExtension = true);
