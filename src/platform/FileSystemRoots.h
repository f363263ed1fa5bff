#pragma once

#include <QString>

#include <vector>

// Where browsing the local disks starts: the root folder, the user's home and every mounted volume that holds
// files (disks, network shares), each once and in that order. Pseudo file systems are left out.
std::vector<QString> GetFileSystemRoots();
