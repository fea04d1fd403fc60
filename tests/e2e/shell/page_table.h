#pragma once
// A table of embedded files made from texts at run time, packed the way the build packs dist/.

#include <string>
#include <utility>
#include <vector>

#include "shell/context.h"

namespace e2e {

struct PageTable {
    explicit PageTable(std::vector<std::pair<std::string, std::string>> entries);  // path → text
    PageTable(const PageTable&) = delete;  // the table points into its own strings
    PageTable& operator=(const PageTable&) = delete;
    std::vector<std::string> paths;
    std::vector<std::string> packed;
    shell::EmbeddedFiles files;
};

}  // namespace e2e
