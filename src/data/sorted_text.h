#pragma once
// A parsed document written back as compact JSON text with the members of every object in ascending
// byte order of their keys: the text nlohmann::json's dump() gives for the same document.

#include <simdjson.h>

#include <string>

namespace veldrake::data {

// Appends `element` to `out`. A repeated key keeps its last value.
void write_sorted(simdjson::dom::element element, std::string& out);

}  // namespace veldrake::data
