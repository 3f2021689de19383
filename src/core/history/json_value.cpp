#include "core/history/json_value.h"

#include "core/text/json_string.h"
#include "core/text/utf8.h"
#include "dsp/rounding.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace sorvana::core {

const JsonValue* JsonValue::find(std::string_view key) const {
    if (type != Type::Object) return nullptr;
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->first == key) return &it->second;
    return nullptr;
}

JsonValue JsonValue::of_string(std::string s) {
    JsonValue v;
    v.type = Type::String;
    v.text = std::move(s);
    return v;
}
JsonValue JsonValue::of_integer(long long x) {
    JsonValue v;
    v.type = Type::Integer;
    v.integer = x;
    return v;
}
JsonValue JsonValue::of_real(double x) {
    JsonValue v;
    v.type = Type::Real;
    v.real = x;
    return v;
}
JsonValue JsonValue::of_bool(bool x) {
    JsonValue v;
    v.type = Type::Bool;
    v.boolean = x;
    return v;
}

namespace {

constexpr int MAX_DEPTH = 256;

class Parser {
public:
    explicit Parser(std::string_view text, bool keep_invalid_utf8 = false)
        : p_(reinterpret_cast<const unsigned char*>(text.data())),
          end_(p_ + text.size()),
          keep_invalid_utf8_(keep_invalid_utf8) {}

    bool document(JsonValue& out) {
        skip_ws();
        if (!value(out, 0)) return false;
        skip_ws();
        return p_ == end_;
    }

    bool streaming_document(JsonValue& out, std::string_view streamed_key,
                            const std::function<void(JsonValue&&)>& on_element, bool* was_array) {
        skip_ws();
        if (!consume('{')) return false;
        out.type = JsonValue::Type::Object;
        skip_ws();
        if (consume('}')) return finish();
        while (true) {
            std::string name;
            if (!member_name(name)) return false;
            if (name == streamed_key && p_ < end_ && *p_ == '[') {
                if (was_array) *was_array = true;
                if (!streamed_array(on_element)) return false;
            } else {
                if (name == streamed_key && was_array) *was_array = false;
                JsonValue v;
                if (!value(v, 1)) return false;
                out.members.emplace_back(std::move(name), std::move(v));
            }
            skip_ws();
            if (consume(',')) continue;
            if (consume('}')) return finish();
            return false;
        }
    }

private:
    bool finish() {
        skip_ws();
        return p_ == end_;
    }

    bool streamed_array(const std::function<void(JsonValue&&)>& on_element) {
        ++p_;  // '['
        skip_ws();
        if (consume(']')) return true;
        while (true) {
            skip_ws();
            JsonValue v;
            if (!value(v, 2)) return false;
            on_element(std::move(v));
            skip_ws();
            if (consume(',')) continue;
            return consume(']');
        }
    }

    void skip_ws() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool consume(char c) {
        if (p_ < end_ && *p_ == static_cast<unsigned char>(c)) {
            ++p_;
            return true;
        }
        return false;
    }

    // An object member's name and its colon, with the white space around them.
    bool member_name(std::string& name) {
        skip_ws();
        if (!string(name)) return false;
        skip_ws();
        if (!consume(':')) return false;
        skip_ws();
        return true;
    }

    bool literal(const char* word) {
        std::size_t n = std::strlen(word);
        if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
        p_ += n;
        return true;
    }

    bool value(JsonValue& out, int depth) {
        if (depth > MAX_DEPTH || p_ >= end_) return false;
        switch (*p_) {
            case '{': return object(out, depth);
            case '[': return array(out, depth);
            case '"':
                out.type = JsonValue::Type::String;
                return string(out.text);
            case 't':
                out = JsonValue::of_bool(true);
                return literal("true");
            case 'f':
                out = JsonValue::of_bool(false);
                return literal("false");
            case 'n':
                out.type = JsonValue::Type::Null;
                return literal("null");
            // Non-standard but common in files written by scripting languages.
            case 'N':
                out = JsonValue::of_real(std::numeric_limits<double>::quiet_NaN());
                return literal("NaN");
            case 'I':
                out = JsonValue::of_real(std::numeric_limits<double>::infinity());
                return literal("Infinity");
            default: return number(out);
        }
    }

    bool object(JsonValue& out, int depth) {
        ++p_;
        out.type = JsonValue::Type::Object;
        skip_ws();
        if (consume('}')) return true;
        out.members.reserve(24);  // a track entry has 22 members; avoids regrowth
        while (true) {
            std::string name;
            if (!member_name(name)) return false;
            JsonValue v;
            if (!value(v, depth + 1)) return false;
            out.members.emplace_back(std::move(name), std::move(v));
            skip_ws();
            if (consume(',')) continue;
            return consume('}');
        }
    }

    bool array(JsonValue& out, int depth) {
        ++p_;
        out.type = JsonValue::Type::Array;
        skip_ws();
        if (consume(']')) return true;
        while (true) {
            skip_ws();
            JsonValue v;
            if (!value(v, depth + 1)) return false;
            out.items.push_back(std::move(v));
            skip_ws();
            if (consume(',')) continue;
            return consume(']');
        }
    }

    bool hex4(unsigned& cp) {
        if (end_ - p_ < 4) return false;
        cp = 0;
        for (int i = 0; i < 4; ++i) {
            unsigned char c = *p_++;
            cp <<= 4;
            if (c >= '0' && c <= '9') cp |= c - '0';
            else if (c >= 'a' && c <= 'f') cp |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') cp |= c - 'A' + 10;
            else return false;
        }
        return true;
    }

    bool string(std::string& out) {
        if (!consume('"')) return false;
        while (true) {
            const unsigned char* run = p_;
            while (p_ < end_ && *p_ >= 0x20 && *p_ != '"' && *p_ != '\\' && *p_ < 0x80) ++p_;
            out.append(reinterpret_cast<const char*>(run), p_ - run);
            if (p_ >= end_ || *p_ < 0x20) return false;
            if (*p_ == '"') {
                ++p_;
                return true;
            }
            if (*p_ >= 0x80) {
                std::size_t n = utf8_sequence_length(std::string_view(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(end_ - p_)), 0);
                if (!n && !keep_invalid_utf8_) return false;
                n = std::max<std::size_t>(n, 1);
                out.append(reinterpret_cast<const char*>(p_), n);
                p_ += n;
                continue;
            }
            ++p_;  // backslash
            if (p_ >= end_) return false;
            unsigned char e = *p_++;
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned cp;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
                        const unsigned char* save = p_;
                        p_ += 2;
                        unsigned low;
                        if (!hex4(low)) return false;
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        } else {
                            p_ = save;
                            cp = 0xFFFD;
                        }
                    } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
                        // A byte that is not UTF-8 (a Latin-1 file name), as the writer escapes it.
                        out += static_cast<char>(cp - 0xDC00);
                        break;
                    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                        cp = 0xFFFD;  // a lone surrogate cannot be UTF-8
                    }
                    append_utf8(out, cp);
                    break;
                }
                default: return false;
            }
        }
    }

    bool number(JsonValue& out) {
        const unsigned char* start = p_;
        if (consume('-')) {
            if (literal("Infinity")) {
                out = JsonValue::of_real(-std::numeric_limits<double>::infinity());
                return true;
            }
        }
        if (p_ >= end_) return false;
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        } else {
            return false;
        }
        bool is_real = false;
        if (p_ < end_ && *p_ == '.') {
            is_real = true;
            ++p_;
            if (p_ >= end_ || *p_ < '0' || *p_ > '9') return false;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            is_real = true;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ >= end_ || *p_ < '0' || *p_ > '9') return false;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        const char* first = reinterpret_cast<const char*>(start);
        const char* last = reinterpret_cast<const char*>(p_);
        if (!is_real) {
            long long v = 0;
            auto r = std::from_chars(first, last, v);
            if (r.ec == std::errc() && r.ptr == last) {
                out = JsonValue::of_integer(v);
                return true;
            }
        }
        double d = 0;
        auto r = std::from_chars(first, last, d);
        if (r.ec == std::errc::result_out_of_range) {
            d = std::strtod(std::string(first, last).c_str(), nullptr);  // gives ±inf or 0 like other readers
        } else if (r.ec != std::errc() || r.ptr != last) {
            return false;
        }
        out = JsonValue::of_real(d);
        return true;
    }

    const unsigned char* p_;
    const unsigned char* end_;
    bool keep_invalid_utf8_;
};

}  // namespace

std::optional<JsonValue> parse_json(std::string_view text) {
    JsonValue v;
    if (!Parser(text).document(v)) return std::nullopt;
    return v;
}

bool parse_json_streaming(std::string_view text, JsonStream& stream) {
    stream.top = JsonValue{};
    stream.streamed_key_was_array = false;
    return Parser(text, stream.keep_invalid_utf8)
        .streaming_document(stream.top, stream.streamed_key, stream.on_element, &stream.streamed_key_was_array);
}

void JsonWriter::newline() {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(indent_) * counts_.size(), ' ');
}

void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (counts_.empty()) return;
    if (counts_.back()++ > 0) out_ += ',';
    newline();
}

void JsonWriter::open(char bracket) {
    before_value();
    out_ += bracket;
    counts_.push_back(0);
}

void JsonWriter::close(char bracket) {
    bool had_values = counts_.back() > 0;
    counts_.pop_back();
    if (had_values) newline();
    out_ += bracket;
}

void JsonWriter::key(std::string_view name) {
    before_value();
    write_json_string(name);
    out_ += ": ";
    after_key_ = true;
}

void JsonWriter::string(std::string_view utf8) {
    before_value();
    write_json_string(utf8);
}

void JsonWriter::integer(long long v) {
    before_value();
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void JsonWriter::real(double v) {
    before_value();
    if (std::isnan(v)) out_ += "NaN";
    else if (std::isinf(v)) out_ += v > 0 ? "Infinity" : "-Infinity";
    else out_ += dsp::shortest_decimal(v);
}

void JsonWriter::boolean(bool v) {
    before_value();
    out_ += v ? "true" : "false";
}

void JsonWriter::null() {
    before_value();
    out_ += "null";
}

void JsonWriter::write_json_string(std::string_view utf8) { append_json_string(out_, utf8, JsonEscape::Utf8); }

}  // namespace sorvana::core
