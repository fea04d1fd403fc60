/*
 * Accepts only relative paths of 5 to 199 bytes that end in ".json", do not start with '/', hold
 * no "..", and use only ASCII letters, digits, '-', '.', '/' and '_'.
 */
#include "data/data_path.h"

namespace veldrake::data {

namespace {

bool allowed_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '/' || c == '_';
}

}  // namespace

bool valid_data_path(std::string_view path) {
    if (path.size() < 5 || path.size() > 199) return false;
    if (!path.ends_with(".json")) return false;
    if (path.front() == '/') return false;
    if (path.find("..") != std::string_view::npos) return false;
    for (char c : path) {
        if (!allowed_char(c)) return false;
    }
    return true;
}

}  // namespace veldrake::data
