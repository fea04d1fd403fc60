#pragma once

#include <string_view>

namespace veldrake::data {

// Whether a text may name a data file under the data root and a cache file under the cache folder.
// Pure: no file or network access.
bool valid_data_path(std::string_view path);

}  // namespace veldrake::data
