// Builds small file trees for the installation tests from a compact description.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/fsutil.h"
#include "core/paths.h"

namespace ov::testing {

// "dir/" makes a folder; "name -> target" a symbolic link; anything else a file with perm.
struct TreeItem {
    std::string path;
    mode_t perm = 0644;
};

inline void makeTree(const std::string& root, const std::vector<TreeItem>& items) {
    ASSERT_FALSE(mkdirAll(root, 0755));
    for (const TreeItem& it : items) {
        const size_t arrow = it.path.find(" -> ");
        if (arrow != std::string::npos) {
            const std::string link = joinPath(root, it.path.substr(0, arrow));
            ASSERT_FALSE(mkdirAll(dirName(link), 0755));
            ASSERT_EQ(::symlink(it.path.substr(arrow + 4).c_str(), link.c_str()), 0) << link;
        } else if (!it.path.empty() && it.path.back() == '/') {
            ASSERT_FALSE(mkdirAll(joinPath(root, it.path), 0755));
        } else {
            const std::string file = joinPath(root, it.path);
            ASSERT_FALSE(mkdirAll(dirName(file), 0755));
            ASSERT_FALSE(writeFile(file, "x", 0600));
            ASSERT_EQ(::chmod(file.c_str(), it.perm), 0);  // exact bits, whatever the mask
        }
    }
}

}  // namespace ov::testing
