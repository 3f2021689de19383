/*
 * Builds and parses batch files: a fixed header, then records of type, length, payload and
 * checksum. Writer and Reader handle single values, frame_record wraps a payload, and
 * parse_batch_file walks the records from the front and keeps those before the first bad one. A
 * bad file is reported through the result's state, with a torn end told apart from a damaged
 * middle, whereas Reader raises FormatError. The frame layout is written in frame_record and read
 * by hand in parse_batch_file, so the two must change together.
 */
#include "core/journal/journal_format_internal.h"

#include <algorithm>
#include <array>
#include <fstream>

namespace sorvana::core::journal::detail {

namespace {

const std::array<std::uint32_t, 256>& crc_table() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

std::uint32_t le32(const char* p) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(p[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(p[3])) << 24;
}

}  // namespace

// The inversions on entry and exit cancel between calls, so passing an earlier result continues
// it: the parser checks frame and payload in two calls and gets the value frame_record computed in
// one.
std::uint32_t crc32(std::string_view bytes, std::uint32_t crc) {
    const auto& table = crc_table();
    crc = ~crc;
    for (const char ch : bytes) crc = table[(crc ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void Writer::u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Seven bits a byte, lowest first, the high bit meaning that more follow: 300 becomes 0xAC 0x02.
void Writer::varint(std::uint64_t v) {
    while (v >= 0x80) {
        out_.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out_.push_back(static_cast<char>(v));
}

std::uint8_t Reader::u8() { return static_cast<std::uint8_t>(raw(1)[0]); }

std::uint32_t Reader::u32() { return le32(raw(4).data()); }

std::uint64_t Reader::varint() {
    std::uint64_t v = 0;
    // Shifts run from 0 to 63, so ten bytes at most; a tenth that still announces more is refused.
    for (int shift = 0; shift < 64; shift += 7) {
        const std::uint8_t b = u8();
        v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) return v;
    }
    throw FormatError("varint too long");
}

std::string Reader::bytes() {
    const std::uint64_t n = varint();
    if (n > data_.size() - pos_) throw FormatError("field runs past its record");
    return std::string(raw(static_cast<std::size_t>(n)));
}

std::string_view Reader::raw(std::size_t n) {
    // Compared with what is left rather than as pos_ + n, which a huge n could wrap around. The
    // view returned points into the reader's data and lives no longer than that.
    if (n > data_.size() - pos_) throw FormatError("field runs past its record");
    const std::string_view out = data_.substr(pos_, n);
    pos_ += n;
    return out;
}

std::string file_header() {
    Writer w;
    w.raw(MAGIC);
    // The parser reads the version at offset 8, so MAGIC has to be eight bytes long.
    w.u32(FORMAT_VERSION);
    w.u32(0);
    return std::move(w.text());
}

std::string frame_record(RecordType type, std::string_view payload) {
    Writer w;
    w.u8(static_cast<std::uint8_t>(type));
    w.u32(static_cast<std::uint32_t>(payload.size()));
    w.raw(payload);
    // Taken before the checksum itself is appended, so it covers type, length and payload.
    w.u32(crc32(w.text()));
    return std::move(w.text());
}

ParsedFile parse_batch_file(const std::filesystem::path& file, bool with_chunks) {
    ParsedFile out;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        out.state = ParsedFile::State::Damaged;
        out.reason = "cannot be opened";
        return out;
    }
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::uint64_t>(in.tellg());
    in.seekg(0);
    std::string head(FILE_HEADER_SIZE, '\0');
    in.read(head.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(size, FILE_HEADER_SIZE)));
    // Only as much of the magic as the file holds is compared, so an empty file or one cut after
    // five correct bytes counts as torn and not as foreign.
    const std::size_t magic_seen = static_cast<std::size_t>(std::min<std::uint64_t>(size, MAGIC.size()));
    if (head.compare(0, magic_seen, MAGIC.substr(0, magic_seen)) != 0) {
        out.state = ParsedFile::State::Damaged;
        out.reason = "not a batch file";
        return out;
    }
    if (size < FILE_HEADER_SIZE) {
        out.state = ParsedFile::State::TornTail;  // the first append was cut: nothing was recorded
        return out;
    }
    // Checked before the first record, so that a newer layout is not mistaken for damage.
    if (le32(head.data() + 8) > FORMAT_VERSION) {
        out.state = ParsedFile::State::Newer;
        out.reason = "written by a newer version (format " + std::to_string(le32(head.data() + 8)) + ")";
        return out;
    }
    std::uint64_t pos = FILE_HEADER_SIZE;
    // Moves on only once a record is accepted, so after a torn tail it marks the end of the last
    // whole one.
    out.valid_size = pos;
    // Bytes from `from` on that are all zero: room a recorder wrote ahead and never used.
    const auto zeros_from = [&](std::uint64_t from) {
        if (from >= size) return true;
        // An earlier read may have failed at the end of the file, and seekg does nothing while the
        // fail bit is set. The scan moves the stream, so the caller has to seek back before
        // reading on.
        in.clear();
        in.seekg(static_cast<std::streamoff>(from));
        char buffer[65536];
        for (std::uint64_t left = size - from; left > 0;) {
            const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(left, sizeof buffer));
            if (!in.read(buffer, n)) return false;
            for (std::streamsize i = 0; i < n; ++i)
                if (buffer[i] != 0) return false;
            left -= static_cast<std::uint64_t>(n);
        }
        return true;
    };
    const auto torn_or_damaged = [&](std::uint64_t record_end, const char* why) {
        // A record that reaches the end of the file, or is followed only by unused room, is an
        // append cut short; anything after it means the middle of the file is wrong.
        if (record_end >= size || zeros_from(record_end)) {
            out.state = ParsedFile::State::TornTail;
        } else {
            out.state = ParsedFile::State::Damaged;
            out.reason = why;
        }
    };
    while (pos < size) {
        char frame[5];
        if (size - pos < RECORD_OVERHEAD || !in.read(frame, 5)) {
            // Passing `size` as the record's end always gives TornTail; without a whole frame
            // there is no later record to look for.
            if (!zeros_from(pos)) torn_or_damaged(size, "cut short");
            break;
        }
        if (frame[0] == 0 && zeros_from(pos)) break;  // the unused room after the last record
        in.clear();
        in.seekg(static_cast<std::streamoff>(pos + 5));
        const auto type = static_cast<std::uint8_t>(frame[0]);
        const std::uint32_t length = le32(frame + 1);
        // Summed in 64 bits, so a length near the 32-bit limit cannot wrap to an offset inside the
        // file.
        const std::uint64_t end = pos + RECORD_OVERHEAD + length;
        if (length > MAX_RECORD_PAYLOAD || end > size) {
            torn_or_damaged(size, "a record runs past the end");
            break;
        }
        RawRecord record;
        record.type = static_cast<RecordType>(type);
        record.offset = pos;
        record.length = length;
        const bool known = type >= 1 && type <= 3;
        // Without chunks the payload is passed over and stays empty, its checksum unread; offset
        // and length still say where it lies.
        if (known && record.type == RecordType::Chunk && !with_chunks) {
            in.seekg(static_cast<std::streamoff>(end));
        } else {
            std::string body(length + 4, '\0');
            if (!in.read(body.data(), static_cast<std::streamsize>(body.size()))) {
                torn_or_damaged(size, "cut short");
                break;
            }
            const std::uint32_t stored = le32(body.data() + length);
            body.resize(length);
            std::uint32_t crc = crc32(std::string_view(frame, 5));
            crc = crc32(body, crc);
            if (crc != stored || !known) {
                torn_or_damaged(end, known ? "a record does not match its checksum" : "unknown record type");
                break;
            }
            record.payload = std::move(body);
        }
        out.records.push_back(std::move(record));
        pos = end;
        out.valid_size = pos;
    }
    // Even a file with a torn tail must begin with a Header record. One with no whole record, only
    // unused room for instance, counts as torn.
    if (out.state != ParsedFile::State::Damaged &&
        (out.records.empty() || out.records.front().type != RecordType::Header)) {
        if (out.records.empty()) {
            out.state = ParsedFile::State::TornTail;  // the first append never finished
            return out;
        }
        out.state = ParsedFile::State::Damaged;
        out.reason = "no batch header";
    }
    return out;
}

}  // namespace sorvana::core::journal::detail
