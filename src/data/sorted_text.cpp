#include "data/sorted_text.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <nlohmann/detail/conversions/to_chars.hpp>
#include <span>
#include <vector>

#include "data/json_string.h"

namespace veldrake::data {

namespace {

using simdjson::error_code;

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes a key stands for, read back from its written form (quotes left out), whose only escapes are
// those append_json_escaped makes.
class KeyBytes {
public:
    explicit KeyBytes(std::string_view written) : s_(written) {}
    bool done() const { return i_ == s_.size(); }
    unsigned char next() {
        char c = s_[i_++];
        if (c != '\\') return static_cast<unsigned char>(c);
        switch (s_[i_++]) {
            case 'b':
                return '\b';
            case 'f':
                return '\f';
            case 'n':
                return '\n';
            case 'r':
                return '\r';
            case 't':
                return '\t';
            case 'u': {
                int value = hex_value(s_[i_ + 2]) * 16 + hex_value(s_[i_ + 3]);  // always \u00XX
                i_ += 4;
                return static_cast<unsigned char>(value);
            }
            default:
                return static_cast<unsigned char>(s_[i_ - 1]);  // '"' or '\\'
        }
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
};

// Byte order of the keys themselves, as the value tree's map orders them.
bool key_less(std::string_view a, std::string_view b) {
    if (a.find('\\') == std::string_view::npos && b.find('\\') == std::string_view::npos) return a < b;
    KeyBytes x(a), y(b);
    while (!x.done() && !y.done()) {
        auto p = x.next(), q = y.next();
        if (p != q) return p < q;
    }
    return x.done() && !y.done();
}

// Whether a number that is out of range is below the smallest one rather than above the largest.
bool underflows(std::string_view token) {
    std::size_t i = token.front() == '-' ? 1 : 0;
    long magnitude = 0;  // the power of ten of the first non-zero digit
    if (token[i] != '0') {
        std::size_t digits = 0;
        while (i < token.size() && is_digit(token[i])) ++i, ++digits;
        magnitude = static_cast<long>(digits) - 1;
    } else {
        ++i;
        if (i < token.size() && token[i] == '.') {
            ++i;
            long zeros = 0;
            while (i < token.size() && token[i] == '0') ++i, ++zeros;
            magnitude = -zeros - 1;
        }
    }
    auto e = token.find_first_of("eE");
    if (e != std::string_view::npos) {
        ++e;
        bool minus = token[e] == '-';
        if (token[e] == '-' || token[e] == '+') ++e;
        long exponent = 0;
        for (; e < token.size(); ++e) exponent = std::min(exponent * 10 + (token[e] - '0'), 1L << 40);
        magnitude += minus ? -exponent : exponent;
    }
    return magnitude < 0;
}

class Writer {
public:
    explicit Writer(std::string_view in) : in_(in) {}

    std::expected<std::string, std::string> run() {
        if (auto e = document()) return std::unexpected(std::string(simdjson::error_message(e)));
        return std::move(out_);
    }

private:
    struct Open {
        bool object;
        std::size_t content;       // in out_, just after the bracket
        std::size_t first_member;  // in members_
    };
    struct Member {
        std::size_t begin, key_end, end;  // `"key":value` in out_; key_end just after the key's quote
    };

    std::string_view in_;
    std::size_t at_ = 0;
    std::string out_;
    std::vector<Open> open_;
    std::vector<Member> members_;  // of every open object, innermost last
    std::vector<std::size_t> order_;
    std::string moved_;

    bool at_end() const { return at_ == in_.size(); }
    void skip_space() {
        while (!at_end() && is_space(in_[at_])) ++at_;
    }

    error_code document() {
        if (!simdjson::validate_utf8(in_.data(), in_.size())) return simdjson::UTF8_ERROR;
        out_.reserve(in_.size());
        skip_space();
        if (at_end()) return simdjson::EMPTY;
        for (;;) {
            skip_space();
            if (at_end()) return simdjson::TAPE_ERROR;
            char c = in_[at_];
            if (c == '[' || c == '{') {
                if (open_.size() == kMaxDepth) return simdjson::DEPTH_ERROR;
                ++at_;
                out_ += c;
                open_.push_back({c == '{', out_.size(), members_.size()});
                skip_space();
                bool empty = !at_end() && in_[at_] == (c == '{' ? '}' : ']');
                if (!empty) {
                    if (c == '{') {
                        if (auto e = key()) return e;
                    }
                    continue;
                }
                ++at_;
                out_ += c == '{' ? '}' : ']';
                open_.pop_back();
            } else if (auto e = scalar()) {
                return e;
            }
            // A value is complete: what follows is a separator or the end of containers.
            for (bool next = false; !next;) {
                if (open_.empty()) {
                    skip_space();
                    return at_end() ? simdjson::SUCCESS : simdjson::TAPE_ERROR;
                }
                bool object = open_.back().object;
                if (object) members_.back().end = out_.size();
                skip_space();
                if (at_end()) return simdjson::TAPE_ERROR;
                c = in_[at_++];
                if (c == ',') {
                    out_ += ',';
                    if (object) {
                        if (auto e = key()) return e;
                    }
                    next = true;
                } else if (c == (object ? '}' : ']')) {
                    if (object) {
                        close_object();
                    } else {
                        out_ += ']';
                    }
                    open_.pop_back();
                } else {
                    return simdjson::TAPE_ERROR;
                }
            }
        }
    }

    error_code key() {
        skip_space();
        if (at_end() || in_[at_] != '"') return simdjson::TAPE_ERROR;
        std::size_t begin = out_.size();
        if (auto e = string()) return e;
        members_.push_back({begin, out_.size(), 0});
        skip_space();
        if (at_end() || in_[at_] != ':') return simdjson::TAPE_ERROR;
        ++at_;
        out_ += ':';
        return simdjson::SUCCESS;
    }

    std::string_view key_of(const Member& m) const {
        return std::string_view(out_).substr(m.begin + 1, m.key_end - m.begin - 2);
    }

    // Members into ascending key order, the last of a repeated key kept. Only the members other than the
    // biggest are copied aside, so a document that is one big member needs no second copy of it.
    void close_object() {
        const Open& top = open_.back();
        std::span<const Member> members(members_.data() + top.first_member, members_.size() - top.first_member);
        bool sorted = true;
        for (std::size_t i = 1; i < members.size() && sorted; ++i)
            sorted = key_less(key_of(members[i - 1]), key_of(members[i]));
        if (!sorted) {
            order_.resize(members.size());
            for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
            std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
                return key_less(key_of(members[a]), key_of(members[b]));
            });
            std::size_t kept = 0;
            for (std::size_t i = 0; i < order_.size(); ++i) {
                bool repeated =
                    i + 1 < order_.size() && !key_less(key_of(members[order_[i]]), key_of(members[order_[i + 1]]));
                if (!repeated) order_[kept++] = order_[i];
            }
            order_.resize(kept);
            auto length = [&](std::size_t i) { return members[order_[i]].end - members[order_[i]].begin; };
            std::size_t big = 0;
            for (std::size_t i = 1; i < order_.size(); ++i)
                if (length(i) > length(big)) big = i;
            moved_.clear();
            for (std::size_t i = 0; i < order_.size(); ++i) {
                if (i == big) continue;
                if (i > big) moved_ += ',';
                moved_.append(out_, members[order_[i]].begin, length(i));
                if (i < big) moved_ += ',';
            }
            std::size_t before = 0;
            for (std::size_t i = 0; i < big; ++i) before += length(i) + 1;
            char* content = out_.data() + top.content;
            std::memmove(content + before, out_.data() + members[order_[big]].begin, length(big));
            std::memcpy(content, moved_.data(), before);
            std::memcpy(content + before + length(big), moved_.data() + before, moved_.size() - before);
            out_.resize(top.content + moved_.size() + length(big));
        }
        members_.resize(top.first_member);
        out_ += '}';
    }

    error_code scalar() {
        switch (in_[at_]) {
            case '"':
                return string();
            case 't':
                return word("true", simdjson::T_ATOM_ERROR);
            case 'f':
                return word("false", simdjson::F_ATOM_ERROR);
            case 'n':
                return word("null", simdjson::N_ATOM_ERROR);
            default:
                if (in_[at_] == '-' || is_digit(in_[at_])) return number();
                return simdjson::TAPE_ERROR;
        }
    }

    error_code word(std::string_view text, error_code error) {
        if (in_.substr(at_, text.size()) != text) return error;
        at_ += text.size();
        out_ += text;
        return simdjson::SUCCESS;
    }

    bool hex4(std::uint32_t& value) {
        if (in_.size() - at_ < 4) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            int digit = hex_value(in_[at_++]);
            if (digit < 0) return false;
            value = value * 16 + static_cast<std::uint32_t>(digit);
        }
        return true;
    }

    void put_code_point(std::uint32_t cp) {
        if (cp < 0x80) {
            char c = static_cast<char>(cp);
            return append_json_escaped(std::string_view(&c, 1), out_);
        }
        if (cp < 0x800) {
            out_ += static_cast<char>(0xc0 | (cp >> 6));
        } else if (cp < 0x10000) {
            out_ += static_cast<char>(0xe0 | (cp >> 12));
            out_ += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        } else {
            out_ += static_cast<char>(0xf0 | (cp >> 18));
            out_ += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
            out_ += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        }
        out_ += static_cast<char>(0x80 | (cp & 0x3f));
    }

    error_code escape() {
        if (at_end()) return simdjson::UNCLOSED_STRING;
        switch (in_[at_++]) {
            case '"':
                out_ += "\\\"";
                return simdjson::SUCCESS;
            case '\\':
                out_ += "\\\\";
                return simdjson::SUCCESS;
            case '/':
                out_ += '/';
                return simdjson::SUCCESS;
            case 'b':
                out_ += "\\b";
                return simdjson::SUCCESS;
            case 'f':
                out_ += "\\f";
                return simdjson::SUCCESS;
            case 'n':
                out_ += "\\n";
                return simdjson::SUCCESS;
            case 'r':
                out_ += "\\r";
                return simdjson::SUCCESS;
            case 't':
                out_ += "\\t";
                return simdjson::SUCCESS;
            case 'u':
                break;
            default:
                return simdjson::STRING_ERROR;
        }
        std::uint32_t cp = 0;
        if (!hex4(cp) || (cp >= 0xdc00 && cp <= 0xdfff)) return simdjson::STRING_ERROR;
        if (cp >= 0xd800 && cp <= 0xdbff) {
            std::uint32_t low = 0;
            if (in_.substr(at_, 2) != "\\u") return simdjson::STRING_ERROR;
            at_ += 2;
            if (!hex4(low) || low < 0xdc00 || low > 0xdfff) return simdjson::STRING_ERROR;
            cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
        }
        put_code_point(cp);
        return simdjson::SUCCESS;
    }

    // The string at at_, unescaped and escaped again as dump() does.
    error_code string() {
        ++at_;
        out_ += '"';
        for (std::size_t run = at_;;) {
            if (at_end()) return simdjson::UNCLOSED_STRING;
            auto c = static_cast<unsigned char>(in_[at_]);
            if (c == '"') {
                out_.append(in_, run, at_ - run);
                ++at_;
                out_ += '"';
                return simdjson::SUCCESS;
            }
            if (c < 0x20) return simdjson::UNESCAPED_CHARS;
            if (c != '\\') {
                ++at_;
                continue;
            }
            out_.append(in_, run, at_ - run);
            ++at_;
            if (auto e = escape()) return e;
            run = at_;
        }
    }

    void digits() {
        while (!at_end() && is_digit(in_[at_])) ++at_;
    }

    // Integers as written ("-0" as 0); other numbers, and integers beyond 64 bits, as doubles in dump()'s
    // form ("1.0", "1e+100").
    error_code number() {
        std::size_t start = at_;
        bool minus = in_[at_] == '-';
        if (minus) ++at_;
        if (at_end() || !is_digit(in_[at_])) return simdjson::NUMBER_ERROR;
        if (in_[at_] == '0') {
            ++at_;
        } else {
            digits();
        }
        bool integer = true;
        if (!at_end() && in_[at_] == '.') {
            ++at_;
            if (at_end() || !is_digit(in_[at_])) return simdjson::NUMBER_ERROR;
            digits();
            integer = false;
        }
        if (!at_end() && (in_[at_] == 'e' || in_[at_] == 'E')) {
            ++at_;
            if (!at_end() && (in_[at_] == '+' || in_[at_] == '-')) ++at_;
            if (at_end() || !is_digit(in_[at_])) return simdjson::NUMBER_ERROR;
            digits();
            integer = false;
        }
        std::string_view token = in_.substr(start, at_ - start);
        const char* end = token.data() + token.size();
        if (integer) {
            bool fits = false;
            if (minus) {
                std::int64_t value = 0;
                auto result = std::from_chars(token.data(), end, value);
                fits = result.ec == std::errc() && result.ptr == end;
                if (fits && value == 0) token = "0";
            } else {
                std::uint64_t value = 0;
                auto result = std::from_chars(token.data(), end, value);
                fits = result.ec == std::errc() && result.ptr == end;
            }
            if (fits) {
                out_ += token;
                return simdjson::SUCCESS;
            }
        }
        double value = 0;
        auto result = std::from_chars(token.data(), end, value);
        if (result.ec == std::errc::result_out_of_range) {
            if (!underflows(token)) return simdjson::NUMBER_ERROR;
            value = minus ? -0.0 : 0.0;
        } else if (result.ec != std::errc() || result.ptr != end) {
            return simdjson::NUMBER_ERROR;
        }
        std::array<char, 64> buffer;
        out_.append(buffer.data(), nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), value));
        return simdjson::SUCCESS;
    }
};

}  // namespace

std::expected<std::string, std::string> sorted_text(std::string_view text) { return Writer(text).run(); }

}  // namespace veldrake::data
