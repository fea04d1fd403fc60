#include "data/sorted_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <nlohmann/detail/conversions/to_chars.hpp>
#include <string_view>
#include <vector>

#include "data/json_string.h"

namespace veldrake::data {

void write_sorted(simdjson::dom::element element, std::string& out) {
    using Type = simdjson::dom::element_type;
    std::array<char, 64> buffer;
    switch (element.type()) {
        case Type::ARRAY: {
            simdjson::dom::array items = element.get_array().value_unsafe();  // not a temporary: the loop keeps it
            out += '[';
            bool first = true;
            for (auto item : items) {
                if (!first) out += ',';
                first = false;
                write_sorted(item, out);
            }
            out += ']';
            return;
        }
        case Type::OBJECT: {
            simdjson::dom::object members = element.get_object().value_unsafe();
            std::vector<simdjson::dom::key_value_pair> sorted(members.begin(), members.end());
            // Stable, so that of a repeated key the last one stays last.
            std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
            out += '{';
            bool first = true;
            for (std::size_t i = 0; i < sorted.size(); ++i) {
                if (i + 1 < sorted.size() && sorted[i + 1].key == sorted[i].key) continue;
                if (!first) out += ',';
                first = false;
                write_json_string(sorted[i].key, out);
                out += ':';
                write_sorted(sorted[i].value, out);
            }
            out += '}';
            return;
        }
        case Type::INT64:
            out.append(
                buffer.data(),
                std::to_chars(buffer.data(), buffer.data() + buffer.size(), element.get_int64().value_unsafe()).ptr);
            return;
        case Type::UINT64:
            out.append(
                buffer.data(),
                std::to_chars(buffer.data(), buffer.data() + buffer.size(), element.get_uint64().value_unsafe()).ptr);
            return;
        case Type::DOUBLE:
            // dump()'s own number writer ("-0.0", "1.0", "1e+100"); the parser only gives finite values.
            out.append(buffer.data(), nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                                                 element.get_double().value_unsafe()));
            return;
        case Type::STRING:
            write_json_string(element.get_string().value_unsafe(), out);
            return;
        case Type::BOOL:
            out += element.get_bool().value_unsafe() ? "true" : "false";
            return;
        case Type::NULL_VALUE:
            out += "null";
            return;
    }
}

}  // namespace veldrake::data
