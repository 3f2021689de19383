// Not the journal module's API: the byte layout of a batch file (framed, checksummed records),
// the small binary codec of their payloads, and the reader that tells a torn tail from damage.
// Pure functions and plain file reads; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sorvana::core::journal::detail {

// A batch file starts with MAGIC and the format version (little endian, 4 bytes each side).
inline constexpr std::string_view MAGIC = "SORVJRNL";
inline constexpr std::uint32_t FORMAT_VERSION = 1;
inline constexpr std::size_t FILE_HEADER_SIZE = 16;

// Record: type (1 byte), payload length (4 bytes), payload, CRC-32 of the three before it.
enum class RecordType : std::uint8_t { Header = 1, Entry = 2, Chunk = 3 };
inline constexpr std::size_t RECORD_OVERHEAD = 1 + 4 + 4;
// No record is larger (a chunk is at most 64 KiB; an entry's op list of a huge file stays far below).
inline constexpr std::uint32_t MAX_RECORD_PAYLOAD = 256u << 20;

struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::uint32_t crc32(std::string_view bytes, std::uint32_t crc = 0);

class Writer {
public:
    void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
    void u32(std::uint32_t v);
    void varint(std::uint64_t v);
    void svarint(std::int64_t v) { varint((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63)); }
    void bytes(std::string_view v) {
        varint(v.size());
        out_.append(v);
    }
    void raw(std::string_view v) { out_.append(v); }
    std::string& text() { return out_; }

private:
    std::string out_;
};

class Reader {
public:
    explicit Reader(std::string_view data) : data_(data) {}
    std::uint8_t u8();
    std::uint32_t u32();
    std::uint64_t varint();
    std::int64_t svarint() {
        const std::uint64_t v = varint();
        return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
    }
    std::string bytes();
    std::string_view raw(std::size_t n);
    bool at_end() const { return pos_ == data_.size(); }

private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

std::string file_header();
std::string frame_record(RecordType type, std::string_view payload);

struct RawRecord {
    RecordType type{};
    std::uint64_t offset = 0;  // of the record in the file
    std::string payload;       // empty for chunks read without payloads
    std::uint32_t length = 0;
};

// What reading a batch file found.
struct ParsedFile {
    enum class State {
        Whole,     // every record checks
        TornTail,  // the last record is cut or does not check: an append that never finished
        Damaged,   // not a batch file, a record in the middle does not check, or no header
        Newer,     // written by a newer format
    };
    State state = State::Whole;
    std::string reason;          // Damaged, Newer: why (English, for notes)
    std::uint64_t valid_size = 0;  // bytes up to the end of the last good record
    std::vector<RawRecord> records;
};

// Reads the file; chunk payloads only when `with_chunks` (their checksums are checked then only).
ParsedFile parse_batch_file(const std::filesystem::path& file, bool with_chunks);

}  // namespace sorvana::core::journal::detail
