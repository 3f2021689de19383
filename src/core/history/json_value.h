// A small strict JSON reader and writer made for the history file: it validates UTF-8, reads a
// large "tracks" array one entry at a time so that a 20,000-track history never sits in memory
// as a whole document, and writes the two-space layout with UTF-8 text left as it is.
// Pure functions; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvana::core {

struct JsonValue {
    enum class Type { Null, Bool, Integer, Real, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    long long integer = 0;
    double real = 0.0;
    std::string text;
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;  // in file order

    bool is_null() const { return type == Type::Null; }
    bool is_number() const { return type == Type::Integer || type == Type::Real; }
    bool is_string() const { return type == Type::String; }
    bool is_object() const { return type == Type::Object; }
    bool is_array() const { return type == Type::Array; }
    double number() const { return type == Type::Integer ? static_cast<double>(integer) : real; }
    // The member's value; with duplicate keys the last one wins, as in common JSON readers.
    const JsonValue* find(std::string_view key) const;

    static JsonValue of_string(std::string s);
    static JsonValue of_integer(long long v);
    static JsonValue of_real(double v);
    static JsonValue of_bool(bool v);
};

// Parses a whole document. Nothing on malformed JSON, invalid UTF-8 or nesting deeper than 256.
std::optional<JsonValue> parse_json(std::string_view text);

// A document whose top level is an object, with the array under `streamed_key` not kept: each
// of its elements goes to `on_element` in order (the member is left out of `top`).
struct JsonStream {
    std::string_view streamed_key;
    std::function<void(JsonValue&&)> on_element;
    // Bytes that are not UTF-8 stay as they are inside strings instead of making the document bad.
    bool keep_invalid_utf8 = false;

    // Filled by the parser. On a malformed document the callback has run for the elements before
    // the fault, and `top` holds the members read before it.
    JsonValue top;
    bool streamed_key_was_array = false;
};
// True when the whole document is well-formed.
bool parse_json_streaming(std::string_view text, JsonStream& stream);

// Writes JSON in the indented layout of the history file (Python's json.dumps with indent):
// UTF-8 text as it is, bytes that are not UTF-8 as the escapes \udc80…\udcff (which the reader
// turns back into those bytes), reals in their shortest form.
class JsonWriter {
public:
    JsonWriter(std::string& out, int indent) : out_(out), indent_(indent) {}
    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    void key(std::string_view name);
    void string(std::string_view utf8);
    void integer(long long v);
    void real(double v);
    void boolean(bool v);
    void null();

private:
    void open(char bracket);
    void close(char bracket);
    void before_value();
    void newline();
    void write_json_string(std::string_view utf8);

    std::string& out_;
    int indent_;
    std::vector<int> counts_;  // values written per open container
    bool after_key_ = false;
};

}  // namespace sorvana::core
