#include "data/sorted_text.h"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

#include "data/json_string.h"

namespace veldrake::data {

namespace {

using simdjson::error_code;

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Brackets, separators and the letters of true, false and null: written out as they stand.
bool is_plain(char c) { return c == ',' || c == ':' || c == '[' || c == ']' || c == '}' || (c >= 'a' && c <= 'u'); }

// The first byte from `i` on that ends a string's plain run: a quote, a backslash or a control
// character; text.size() when there is none. Eight bytes are looked at together while none of them is.
std::size_t plain_run_end(std::string_view text, std::size_t i) {
    constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
    auto any_below = [](std::uint64_t word, std::uint64_t n) { return (word - kOnes * n) & ~word & kHighs; };
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, sizeof word);
        if (any_below(word ^ (kOnes * '"'), 1) | any_below(word ^ (kOnes * '\\'), 1) | any_below(word, 0x20)) break;
    }
    for (; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\' || c < 0x20) break;
    }
    return i;
}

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

// Two passes over the input. The first checks it whole and notes, for each object whose members are out
// of order or repeat a key, where its members lie in the input and in which order they go; the second
// writes the compact text from the input, each member of such an object in its place. Every input byte
// is read once by each pass, whatever the nesting, and nothing is written before the whole is known
// good.
class Writer {
public:
    explicit Writer(std::string_view in) : in_(in) {}

    std::expected<std::string, std::string> run() {
        if (auto e = plan()) return std::unexpected(std::string(simdjson::error_message(e)));
        std::string text;
        text.reserve(in_.size());
        out_ = &text;
        write();
        return text;
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    struct Open {
        bool object;
        std::size_t record;        // in records_, for an object with members
        std::size_t first_member;  // in members_
    };
    // A member of an open object: its key as written (in keys_) and `"key":value` in the input.
    struct Member {
        std::size_t key_begin, key_end;
        std::size_t begin, end;
        std::size_t first_record;  // the first record made after it began
    };
    // A member kept in the output, in the input.
    struct Span {
        std::size_t begin, end;
        std::size_t first_record;
    };
    // An object with members, in the order of their opening braces: those reordered, and those in order
    // that hold a reordered one. Its members go out as kept_[first_kept, first_kept + kept).
    struct Record {
        std::size_t begin, end;  // the braces in the input
        std::size_t after;       // the first record past those inside it
        std::size_t first_kept, kept;
        bool reordered;
    };

    std::string_view in_;
    std::size_t at_ = 0;
    std::string* out_ = nullptr;  // where text goes; nowhere while checking
    std::vector<Open> open_;
    std::vector<Member> members_;  // of every open object, innermost last
    std::string keys_;             // the keys of members_, as written
    std::vector<Record> records_;
    std::vector<Span> kept_;
    std::vector<std::size_t> order_;

    bool at_end() const { return at_ == in_.size(); }
    void skip_space() {
        while (!at_end() && is_space(in_[at_])) ++at_;
    }
    void put(char c) {
        if (out_) *out_ += c;
    }
    void put(std::string_view text) {
        if (out_) out_->append(text);
    }

    error_code plan() {
        if (!simdjson::validate_utf8(in_.data(), in_.size())) return simdjson::UTF8_ERROR;
        skip_space();
        if (at_end()) return simdjson::EMPTY;
        for (;;) {
            skip_space();
            if (at_end()) return simdjson::TAPE_ERROR;
            char c = in_[at_];
            if (c == '[' || c == '{') {
                if (open_.size() == kMaxDepth) return simdjson::DEPTH_ERROR;
                std::size_t brace = at_++;
                skip_space();
                bool empty = !at_end() && in_[at_] == (c == '{' ? '}' : ']');
                if (!empty) {
                    std::size_t record = kNone;
                    if (c == '{') {
                        record = records_.size();
                        records_.push_back({brace, 0, 0, 0, 0, false});
                    }
                    open_.push_back({c == '{', record, members_.size()});
                    if (c == '{') {
                        if (auto e = key()) return e;
                    }
                    continue;
                }
                ++at_;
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
                if (object) members_.back().end = at_;
                skip_space();
                if (at_end()) return simdjson::TAPE_ERROR;
                c = in_[at_++];
                if (c == ',') {
                    if (object) {
                        if (auto e = key()) return e;
                    }
                    next = true;
                } else if (c == (object ? '}' : ']')) {
                    if (object) close_object();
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
        std::size_t begin = at_, key_begin = keys_.size();
        out_ = &keys_;
        auto e = string();
        out_ = nullptr;
        if (e) return e;
        members_.push_back({key_begin, keys_.size(), begin, 0, records_.size()});
        skip_space();
        if (at_end() || in_[at_] != ':') return simdjson::TAPE_ERROR;
        ++at_;
        return simdjson::SUCCESS;
    }

    std::string_view key_of(const Member& m) const {
        return std::string_view(keys_).substr(m.key_begin + 1, m.key_end - m.key_begin - 2);  // quotes left out
    }

    // Notes the order of the closed object's members: ascending keys, the last of a repeated key kept. An
    // object already in order is noted only when a reordered one lies inside it.
    void close_object() {
        const Open& top = open_.back();
        std::span<const Member> members(members_.data() + top.first_member, members_.size() - top.first_member);
        bool sorted = true;
        for (std::size_t i = 1; i < members.size() && sorted; ++i)
            sorted = key_less(key_of(members[i - 1]), key_of(members[i]));
        Record& record = records_[top.record];
        record.end = at_;
        if (sorted) {
            if (records_.size() == top.record + 1) records_.pop_back();
        } else {
            order_.resize(members.size());
            for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
            std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
                return key_less(key_of(members[a]), key_of(members[b]));
            });
            record.reordered = true;
            record.first_kept = kept_.size();
            for (std::size_t i = 0; i < order_.size(); ++i) {
                bool repeated =
                    i + 1 < order_.size() && !key_less(key_of(members[order_[i]]), key_of(members[order_[i + 1]]));
                if (repeated) continue;
                const Member& m = members[order_[i]];
                kept_.push_back({m.begin, m.end, m.first_record});
            }
            record.kept = kept_.size() - record.first_kept;
        }
        if (top.record < records_.size()) records_[top.record].after = records_.size();
        keys_.resize(members.front().key_begin);
        members_.resize(top.first_member);
    }

    // The checked input as compact text. What lies between the members of a reordered object (white
    // space, the separators) is left behind, and its members are written one after another in their order.
    void write() {
        struct Frame {
            std::size_t record;     // the reordered object being written; kNone for the whole input
            std::size_t next_kept;  // its member after the one being written
            std::size_t at, end;    // the rest of the text being written
            std::size_t next_record;
        };
        std::vector<Frame> frames{{kNone, 0, 0, in_.size(), 0}};
        while (!frames.empty()) {
            Frame& frame = frames.back();
            at_ = frame.at;
            bool entered = false;
            std::size_t run = at_;  // from here on, bytes go out as they are
            auto flush = [&] { put(in_.substr(run, at_ - run)); };
            while (!entered && at_ < frame.end) {
                while (at_ < frame.end && is_plain(in_[at_])) ++at_;
                if (at_ == frame.end) break;
                char c = in_[at_];
                if (is_space(c)) {
                    flush();
                    skip_space();
                    run = at_;
                    continue;
                }
                if (c == '{' && frame.next_record < records_.size() && records_[frame.next_record].begin == at_) {
                    const Record& record = records_[frame.next_record];
                    if (record.reordered) {
                        flush();
                        frame.at = record.end;
                        frame.next_record = record.after;
                        const Span& first = kept_[record.first_kept];
                        std::size_t index = &record - records_.data();
                        put('{');
                        frames.push_back({index, record.first_kept + 1, first.begin, first.end, first.first_record});
                        entered = true;
                        continue;
                    }
                    ++frame.next_record;
                }
                bool as_is = true;
                if (c == '"') {
                    as_is = as_written_string();
                } else if (c == '-' || is_digit(c)) {
                    as_is = as_written_integer();
                } else {
                    ++at_;
                }
                if (!as_is) {
                    flush();
                    (void)scalar();  // checked by the first pass
                    run = at_;
                }
            }
            if (entered) continue;
            flush();
            if (frame.record == kNone) {
                frames.pop_back();
                continue;
            }
            const Record& record = records_[frame.record];
            if (frame.next_kept == record.first_kept + record.kept) {
                put('}');
                frames.pop_back();
                continue;
            }
            const Span& member = kept_[frame.next_kept++];
            put(',');
            frame.at = member.begin;
            frame.end = member.end;
            frame.next_record = member.first_record;
        }
    }

    // Steps over the string at at_ when it is written out as it stands: it has no escape.
    bool as_written_string() {
        std::size_t i = plain_run_end(in_, at_ + 1);
        if (in_[i] != '"') return false;
        at_ = i + 1;
        return true;
    }

    // Steps over the number at at_ when it is written out as it stands: an integer of up to 18 digits
    // other than "-0".
    bool as_written_integer() {
        std::size_t i = at_ + (in_[at_] == '-');
        std::size_t first = i;
        while (i < in_.size() && is_digit(in_[i])) ++i;
        if (i - first > 18 || in_.substr(at_, i - at_) == "-0") return false;
        if (i < in_.size() && (in_[i] == '.' || in_[i] == 'e' || in_[i] == 'E')) return false;
        at_ = i;
        return true;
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
        put(text);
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
            if (out_) append_json_escaped(std::string_view(&c, 1), *out_);
            return;
        }
        if (cp < 0x800) {
            put(static_cast<char>(0xc0 | (cp >> 6)));
        } else if (cp < 0x10000) {
            put(static_cast<char>(0xe0 | (cp >> 12)));
            put(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        } else {
            put(static_cast<char>(0xf0 | (cp >> 18)));
            put(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
            put(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        }
        put(static_cast<char>(0x80 | (cp & 0x3f)));
    }

    error_code escape() {
        if (at_end()) return simdjson::UNCLOSED_STRING;
        switch (in_[at_++]) {
            case '"':
                put("\\\"");
                return simdjson::SUCCESS;
            case '\\':
                put("\\\\");
                return simdjson::SUCCESS;
            case '/':
                put('/');
                return simdjson::SUCCESS;
            case 'b':
                put("\\b");
                return simdjson::SUCCESS;
            case 'f':
                put("\\f");
                return simdjson::SUCCESS;
            case 'n':
                put("\\n");
                return simdjson::SUCCESS;
            case 'r':
                put("\\r");
                return simdjson::SUCCESS;
            case 't':
                put("\\t");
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
        put('"');
        for (std::size_t run = at_;;) {
            at_ = plain_run_end(in_, at_);
            if (at_end()) return simdjson::UNCLOSED_STRING;
            auto c = static_cast<unsigned char>(in_[at_]);
            if (c == '"') {
                put(in_.substr(run, at_ - run));
                ++at_;
                put('"');
                return simdjson::SUCCESS;
            }
            if (c < 0x20) return simdjson::UNESCAPED_CHARS;
            put(in_.substr(run, at_ - run));
            ++at_;
            if (auto e = escape()) return e;
            run = at_;
        }
    }

    void digits() {
        while (!at_end() && is_digit(in_[at_])) ++at_;
    }

    // Integers as written ("-0" as 0); other numbers, and integers beyond 64 bits, as doubles written by
    // dump() itself ("1.0", "1e+100"): its digits are not always the shortest that read back the same.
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
            // The only integer zero with a sign is "-0". Up to 18 digits fit either way; longer ones are
            // read to see.
            if (token == "-0") token = "0";
            bool fits = token.size() - minus <= 18;
            if (!fits && minus) {
                std::int64_t value = 0;
                auto result = std::from_chars(token.data(), end, value);
                fits = result.ec == std::errc() && result.ptr == end;
            } else if (!fits) {
                std::uint64_t value = 0;
                auto result = std::from_chars(token.data(), end, value);
                fits = result.ec == std::errc() && result.ptr == end;
            }
            if (fits) {
                put(token);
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
        if (out_) out_->append(nlohmann::json(value).dump());
        return simdjson::SUCCESS;
    }
};

}  // namespace

std::expected<std::string, std::string> sorted_text(std::string_view text) { return Writer(text).run(); }

}  // namespace veldrake::data
