// Text fields read from the file's own bytes, to find the ones TagLib would not write back as
// they are (it decodes every field and re-encodes it on save): bytes that are not UTF-8 in a
// UTF-8 field, UTF-16 without a byte-order mark, a NUL inside an MP4 text. A write that would
// carry such a field along is refused instead of silently changing it.
#include "core/metadata/taglib_support.h"
#include "core/text/utf8.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace sorvana::core::taglib_support {

using namespace TagLib;

namespace {

// 64 MiB. read_at returns an empty string for anything larger, which the scanners handle like
// missing data.
constexpr long MAX_TAG_BYTES = 64L << 20;  // larger tag blocks are not inspected

// A text passes when valid_utf8 hands it back unchanged.
bool is_utf8(const std::string& bytes) { return core::valid_utf8(bytes) == bytes; }

// The caller must ensure that four bytes exist from `at`. Going through unsigned char keeps bytes
// of 0x80 and above from being sign-extended over the others. Bytes 10 01 00 00 give 272.
std::uint32_t le32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint32_t be32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

// ID3 sizes carry seven bits per byte, so that no size byte looks like an MPEG sync: 00 00 02 01
// is 2 * 128 + 1 = 257.
std::uint32_t syncsafe(const std::string& b, std::size_t at) {
    return (static_cast<std::uint32_t>(b[at] & 0x7F) << 21) | (static_cast<std::uint32_t>(b[at + 1] & 0x7F) << 14) |
           (static_cast<std::uint32_t>(b[at + 2] & 0x7F) << 7) | static_cast<std::uint32_t>(b[at + 3] & 0x7F);
}

// Moves the stream position. Near the end of the file the result can be shorter than asked, so
// callers compare its size before indexing into it. Negative offsets and zero, negative or
// oversized lengths give an empty string without touching the stream.
std::string read_at(IOStream& s, long offset, long length) {
    if (offset < 0 || length <= 0 || length > MAX_TAG_BYTES) return {};
    s.seek(offset);
    const ByteVector v = s.readBlock(static_cast<unsigned long>(length));
    return std::string(v.data(), v.size());
}

std::string upper(const std::string& key) { return QString::fromStdString(key).toUpper().toStdString(); }

const char* const NOT_UTF8 = "không phải UTF-8";

// A Vorbis comment block: vendor, then "KEY=value" entries, all UTF-8.
void scan_vorbis_comment(const std::string& b, std::vector<RawField>& out) {
    // Eight bytes are the least possible: a vendor length and an entry count of four bytes each,
    // with an empty vendor text between them.
    if (b.size() < 8) return;
    std::size_t pos = 4 + static_cast<std::size_t>(le32(b, 0));
    if (pos + 4 > b.size()) return;
    const std::uint32_t count = le32(b, pos);
    pos += 4;
    // The count comes from the file, so the loop also stops once no complete length field is left.
    for (std::uint32_t i = 0; i < count && pos + 4 <= b.size(); ++i) {
        const std::size_t length = le32(b, pos);
        pos += 4;
        // Compared with the bytes remaining, which cannot go below zero because the loop condition
        // already covered the four bytes just skipped.
        if (length > b.size() - pos) return;
        const std::string entry = b.substr(pos, length);
        pos += length;
        const std::size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        // Only the value is tested. The key is upper-cased because Vorbis comment names ignore
        // case.
        if (!is_utf8(entry.substr(eq + 1))) out.push_back({upper(entry.substr(0, eq)), NOT_UTF8});
    }
}

void scan_flac(IOStream& s, std::vector<RawField>& out) {
    long pos = 0;
    std::string head = read_at(s, 0, 10);
    // An ID3v2 tag may precede the FLAC marker. Its size field leaves out its own ten-byte header,
    // so a size of 257 puts the marker at 267.
    if (head.size() == 10 && head.compare(0, 3, "ID3") == 0) pos = 10 + static_cast<long>(syncsafe(head, 6));
    if (read_at(s, pos, 4) != "fLaC") return;
    pos += 4;
    for (int blocks = 0; blocks < 1024; ++blocks) {
        const std::string h = read_at(s, pos, 4);
        if (h.size() < 4) return;
        // The first byte holds the last-block flag in its top bit and the block type in the other
        // seven; the next three bytes are the length. A header of 84 00 01 00 is therefore a final
        // comment block (type 4) of 256 bytes.
        const auto type = static_cast<unsigned char>(h[0]) & 0x7F;
        const long length = static_cast<long>(be32(h, 0) & 0xFFFFFF);
        if (type == 4) scan_vorbis_comment(read_at(s, pos + 4, length), out);
        if (static_cast<unsigned char>(h[0]) & 0x80) return;
        pos += 4 + length;
    }
}

// The first two packets of the first Ogg stream: identification and comments.
void scan_ogg(IOStream& s, std::vector<RawField>& out) {
    // The last element is the packet still being filled, so a size of three means that the first
    // two are complete.
    std::vector<std::string> packets(1);
    long pos = 0;
    for (int pages = 0; pages < 4096 && packets.size() < 3; ++pages) {
        const std::string h = read_at(s, pos, 27);
        if (h.size() < 27 || h.compare(0, 4, "OggS") != 0) return;
        const int segments = static_cast<unsigned char>(h[26]);
        const std::string table = read_at(s, pos + 27, segments);
        if (static_cast<int>(table.size()) < segments) return;
        long body = pos + 27 + segments;
        for (const char c : table) {
            // Ogg lacing: a segment of 255 bytes means the packet goes on, possibly on the next
            // page, and a shorter one ends it. A 600-byte packet is 255 + 255 + 90, while one of
            // 510 bytes needs a closing segment of 0, for which read_at adds nothing.
            const int size = static_cast<unsigned char>(c);
            packets.back() += read_at(s, body, size);
            body += size;
            if (packets.back().size() > static_cast<std::size_t>(MAX_TAG_BYTES)) return;
            if (size < 255) packets.emplace_back();
        }
        pos = body;
    }
    if (packets.size() < 3) return;
    const std::string& id = packets[0];
    const std::string& comments = packets[1];
    // Each codec puts its own prefix before the same comment layout, and it must be cut off first:
    // seven bytes for Vorbis, eight for Opus. FLAC in Ogg wraps a native metadata block, so there
    // the four-byte block header is dropped. The literal "\x7f" "FLAC" is split because the F
    // would otherwise be read as another hex digit.
    if (comments.compare(0, 7, "\x03vorbis") == 0) {
        scan_vorbis_comment(comments.substr(7), out);
    } else if (comments.compare(0, 8, "OpusTags") == 0) {
        scan_vorbis_comment(comments.substr(8), out);
    } else if (id.compare(0, 5, "\x7f" "FLAC") == 0 && comments.size() > 4 && (comments[0] & 0x7F) == 4) {
        scan_vorbis_comment(comments.substr(4), out);
    }
}

// Undoes ID3 unsynchronisation, which puts a zero byte after 0xFF. Only one zero is dropped for
// each 0xFF, so FF 00 00 becomes FF 00.
std::string without_unsync(const std::string& b) {
    std::string out;
    out.reserve(b.size());
    for (std::size_t i = 0; i < b.size(); ++i) {
        out += b[i];
        if (static_cast<unsigned char>(b[i]) == 0xFF && i + 1 < b.size() && b[i + 1] == 0) ++i;
    }
    return out;
}

// Accepts either byte order. A single leftover byte cannot hold a mark and counts as having none.
bool has_bom(const std::string& text, std::size_t at) {
    if (at >= text.size()) return true;  // an empty string needs none
    if (at + 2 > text.size()) return false;
    const auto a = static_cast<unsigned char>(text[at]), b = static_cast<unsigned char>(text[at + 1]);
    return (a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF);
}

// The text frames and comments of an ID3v2.3/2.4 tag starting at `offset`.
void scan_id3(IOStream& s, long offset, std::vector<RawField>& out) {
    const std::string h = read_at(s, offset, 10);
    if (h.size() < 10 || h.compare(0, 3, "ID3") != 0) return;
    const int major = h[3];
    // Version 2.2 uses shorter frame headers, which the ten-byte steps below would misread.
    if (major != 3 && major != 4) return;
    const auto flags = static_cast<unsigned char>(h[5]);
    std::string tag = read_at(s, offset + 10, static_cast<long>(syncsafe(h, 6)));
    // In version 2.3 unsynchronisation covers the whole tag, so it is undone before any frame size
    // is used. In 2.4 it is undone frame by frame, below.
    if (major == 3 && (flags & 0x80)) tag = without_unsync(tag);
    std::size_t pos = 0;
    // The 2.3 extended header size leaves out its own four bytes; the 2.4 size includes them.
    if ((flags & 0x40) && tag.size() >= 4) pos = major == 3 ? 4 + be32(tag, 0) : syncsafe(tag, 0);
    // A zero byte where a frame id should start marks the padding after the last frame.
    while (pos + 10 <= tag.size() && tag[pos] != 0) {
        const std::string id = tag.substr(pos, 4);
        // The same bytes mean different sizes in the two versions: 00 00 01 00 is 256 in 2.3 but
        // 128 in 2.4. Reading the wrong form would lose the start of the next frame.
        const std::size_t size = major == 4 ? syncsafe(tag, pos + 4) : be32(tag, pos + 4);
        const auto format = static_cast<unsigned char>(tag[pos + 9]);
        pos += 10;
        if (size > tag.size() - pos) return;
        std::string data = tag.substr(pos, size);
        pos += size;
        // Compressed or encrypted frames are carried as they are: nothing to check.
        if ((major == 3 && (format & 0xC0)) || (major == 4 && (format & 0x0C))) continue;
        if (major == 4 && (format & 0x02)) data = without_unsync(data);
        // This flag says that a four-byte data length precedes the content; it has to go so that
        // data[0] is the encoding byte.
        if (major == 4 && (format & 0x01)) data = data.size() >= 4 ? data.substr(4) : std::string();
        const bool text = id[0] == 'T', comment = id == "COMM" || id == "USLT";
        if ((!text && !comment) || data.empty()) continue;
        const auto encoding = static_cast<unsigned char>(data[0]);
        // Comments and lyrics have a three-letter language code after the encoding byte, so their
        // text starts at 4 and not at 1.
        const std::size_t start = comment ? 4 : 1;
        // Encoding 3 is UTF-8 and 1 is UTF-16 with a byte-order mark. The min() matters for a
        // comment frame shorter than four bytes, where substr would throw.
        if (encoding == 3 && !is_utf8(data.substr(std::min(start, data.size())))) out.push_back({id, NOT_UTF8});
        if (encoding == 1 && !has_bom(data, start)) out.push_back({id, "UTF-16 không có dấu thứ tự byte"});
    }
}

// The ID3 chunk of a WAVE (little-endian sizes) or AIFF (big-endian) file.
void scan_riff_id3(IOStream& s, std::vector<RawField>& out) {
    const std::string h = read_at(s, 0, 12);
    if (h.size() < 12) return;
    const bool big = h.compare(0, 4, "FORM") == 0;
    long pos = 12;
    for (int chunks = 0; chunks < MAX_RIFF_CHUNKS; ++chunks) {
        const std::string c = read_at(s, pos, 8);
        if (c.size() < 8) return;
        const long size = static_cast<long>(big ? be32(c, 4) : le32(c, 4));
        if (c.compare(0, 4, "ID3 ") == 0 || c.compare(0, 4, "id3 ") == 0) scan_id3(s, pos + 8, out);
        // RIFF and AIFF chunks are padded to an even length, and the size does not count the pad
        // byte: a 7-byte chunk advances 8 + 7 + 1 = 16.
        pos += 8 + size + (size & 1);
    }
}

std::string latin1_name(const std::string& bytes) { return QString::fromLatin1(bytes.data(), 4).toStdString(); }

// The ilst items of moov/udta/meta: text data (class 1) must be UTF-8 without NUL.
void scan_mp4(IOStream& s, std::vector<RawField>& out) {
    struct Box {
        std::string type;
        long start, end;  // payload
    };
    // Lists the direct children in the range without descending. A damaged or incomplete box ends
    // the walk, and the boxes found before it are still returned.
    auto children = [&](long from, long to) {
        std::vector<Box> boxes;
        for (long pos = from; pos + 8 <= to && boxes.size() < 100'000;) {
            const std::string h = read_at(s, pos, 8);
            if (h.size() < 8) break;
            // A box size includes its header. The value 1 means that a 64-bit size follows, making
            // the header 16 bytes, and 0 means that the box runs to the end of its parent.
            long size = static_cast<long>(be32(h, 0));
            long header = 8;
            if (size == 1) {
                const std::string large = read_at(s, pos + 8, 8);
                if (large.size() < 8) break;
                size = static_cast<long>((static_cast<std::uint64_t>(be32(large, 0)) << 32) | be32(large, 4));
                header = 16;
            } else if (size == 0) {
                size = to - pos;
            }
            // Keeps each child inside its parent and makes every step move forward, so a size of
            // 3, for example, cannot trap the loop.
            if (size < header || size > to - pos) break;
            boxes.push_back({h.substr(4, 4), pos + header, pos + size});
            pos += size;
        }
        return boxes;
    };
    // The result points into the given vector, so that vector must outlive it and stay unmodified.
    auto find = [&](const std::vector<Box>& boxes, const char* type) -> const Box* {
        for (const auto& b : boxes) {
            if (b.type == type) return &b;
        }
        return nullptr;
    };
    const auto top = children(0, s.length());
    const Box* moov = find(top, "moov");
    if (!moov) return;
    const auto in_moov = children(moov->start, moov->end);
    const Box* udta = find(in_moov, "udta");
    if (!udta) return;
    const auto in_udta = children(udta->start, udta->end);
    const Box* meta = find(in_udta, "meta");
    if (!meta) return;
    auto in_meta = children(meta->start + 4, meta->end);  // a full box: version and flags first
    // Some files write meta as a plain box without the version field. The list is then rebuilt
    // from the start of the payload, before any pointer into it is kept.
    if (!find(in_meta, "ilst")) in_meta = children(meta->start, meta->end);
    const Box* ilst = find(in_meta, "ilst");
    if (!ilst) return;
    for (const auto& item : children(ilst->start, ilst->end)) {
        std::string key = latin1_name(item.type);
        const auto parts = children(item.start, item.end);
        // A free-form item is identified by its mean and name boxes, each starting with four
        // version and flag bytes. Joining both gives a key that sets these items apart, as they
        // all share the type "----".
        if (item.type == "----") {
            const Box* mean = find(parts, "mean");
            const Box* name = find(parts, "name");
            if (!mean || !name) continue;
            key += ":" + read_at(s, mean->start + 4, mean->end - mean->start - 4) + ":" +
                   read_at(s, name->start + 4, name->end - name->start - 4);
        }
        for (const auto& part : parts) {
            // A data box starts with a four-byte type indicator and a four-byte locale; the value
            // follows.
            if (part.type != "data" || part.end - part.start < 8) continue;
            const std::string head = read_at(s, part.start, 8);
            if ((be32(head, 0) & 0xFFFFFF) != 1) continue;  // not UTF-8 text
            const std::string text = read_at(s, part.start + 8, part.end - part.start - 8);
            if (!is_utf8(text)) out.push_back({key, NOT_UTF8});
            else if (text.find('\0') != std::string::npos) out.push_back({key, "có ký tự NUL ở giữa"});
        }
    }
}

}  // namespace

// The extension alone picks the scanner and must be lower case with its dot. Any other extension
// gives an empty list, which means nothing was examined.
std::vector<RawField> fields_taglib_cannot_keep(IOStream& stream, const std::string& ext) {
    std::vector<RawField> out;
    // The scanners seek freely, so the position is remembered here and put back before returning,
    // for the caller's next read.
    const long position = stream.tell();
    if (ext == ".flac") {
        scan_flac(stream, out);
    } else if (ext == ".ogg" || ext == ".oga" || ext == ".opus") {
        scan_ogg(stream, out);
    } else if (ext == ".mp3") {
        scan_id3(stream, 0, out);
    } else if (ext == ".wav" || ext == ".wave" || ext == ".aif" || ext == ".aiff") {
        scan_riff_id3(stream, out);
    } else if (ext == ".m4a" || ext == ".mp4" || ext == ".aac") {
        scan_mp4(stream, out);
    }
    stream.seek(position);
    return out;
}

}  // namespace sorvana::core::taglib_support
