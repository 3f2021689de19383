// Walks over a file's structure before TagLib parses it. MP4: the box tree without recursion
// (TagLib descends into container boxes recursively, so thousands of nested boxes would
// overflow the stack), and a top-level box of size 0 ("to the end of the file") gets its real
// size before a write. WAVE and AIFF: the chunk count is bounded (TagLib's chunk list grows
// quadratically with hundreds of thousands of empty chunks).
#include "core/metadata/safe_files.h"
#include "core/metadata/taglib_support.h"
#include "core/models/user_messages.h"

#include <taglib/mp4file.h>
#include <taglib/tfilestream.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace sorvana::core::taglib_support {

using namespace TagLib;

namespace {

// The boxes TagLib descends into (and how many bytes of their own come before the children).
bool is_container(const ByteVector& type) {
    static const char* const names[] = {"moov", "udta", "mdia", "meta", "ilst", "stbl",
                                        "minf", "moof", "traf", "trak", "stsd"};
    return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return type == ByteVector(n, 4); });
}

long own_bytes(IOStream& s, const ByteVector& type, long children) {
    if (type == "stsd") return 8;
    if (type != "meta") return 0;
    // "meta" is a full box (4 bytes of version and flags) except in files that omit them.
    s.seek(children + 4);
    const ByteVector next = s.readBlock(4);
    for (const char* child : {"hdlr", "ilst", "mhdr", "ctry", "lang"}) {
        if (next == ByteVector(child, 4)) return 0;
    }
    return 4;
}

constexpr long MAX_BOXES = 1'000'000;

// TagLib's parsers start where the stream stands: a walk leaves it where it found it.
class KeepPosition {
public:
    explicit KeepPosition(IOStream& s) : s_(s), at_(s.tell()) {}
    ~KeepPosition() { s_.seek(at_); }
    KeepPosition(const KeepPosition&) = delete;
    KeepPosition& operator=(const KeepPosition&) = delete;

private:
    IOStream& s_;
    long at_;
};

}  // namespace

std::optional<long> check_mp4_boxes(IOStream& s) {
    const KeepPosition keep(s);
    const long length = s.length();
    std::optional<long> open_ended;
    struct Level {
        long resume;  // where the parent continues after this container
        long end;     // the parent's end
    };
    std::vector<Level> stack;
    long pos = 0, end = length, boxes = 0;
    for (;;) {
        while (pos + 8 <= end) {
            s.seek(pos);
            const ByteVector header = s.readBlock(8);
            if (header.size() < 8) break;
            long long size = header.toUInt(0U, true);
            long header_size = 8;
            if (size == 1) {
                const ByteVector large = s.readBlock(8);
                if (large.size() < 8) break;
                size = large.toLongLong(0U, true);
                header_size = 16;
            } else if (size == 0) {
                if (stack.empty()) open_ended = pos;
                size = end - pos;
            }
            if (size < header_size || size > end - pos) break;  // damaged: TagLib stops there too
            if (++boxes > MAX_BOXES) fail(messages::TOO_MANY_MP4_BOXES);
            const ByteVector type = header.mid(4, 4);
            if (is_container(type)) {
                if (static_cast<int>(stack.size()) + 1 > MAX_MP4_BOX_DEPTH) {
                    fail(messages::mp4_boxes_too_deep(MAX_MP4_BOX_DEPTH));
                }
                const long children = pos + header_size;
                stack.push_back({pos + static_cast<long>(size), end});
                end = pos + static_cast<long>(size);
                pos = children + own_bytes(s, type, children);
                continue;
            }
            pos += static_cast<long>(size);
        }
        if (stack.empty()) break;
        pos = stack.back().resume;
        end = stack.back().end;
        stack.pop_back();
    }
    return open_ended;
}

void close_open_ended_box(IOStream& s) {
    const auto offset = check_mp4_boxes(s);
    if (!offset) return;
    const KeepPosition keep(s);
    const long size = s.length() - *offset;
    if (size > 0xFFFFFFFFL) fail(messages::OPEN_ENDED_MP4_TOO_LARGE);
    s.seek(*offset);
    s.writeBlock(ByteVector::fromUInt(static_cast<unsigned int>(size), true));
}

void check_riff_chunks(IOStream& s) {
    const KeepPosition keep(s);
    s.seek(0);
    const ByteVector header = s.readBlock(12);
    if (header.size() < 12) return;
    bool big_endian = false;
    if (header.startsWith("RIFF") && header.containsAt("WAVE", 8)) {
        big_endian = false;
    } else if (header.startsWith("FORM") && (header.containsAt("AIFF", 8) || header.containsAt("AIFC", 8))) {
        big_endian = true;
    } else {
        return;
    }
    const long length = s.length();
    long pos = 12;
    for (int chunks = 0; pos + 8 <= length; ++chunks) {
        if (chunks >= MAX_RIFF_CHUNKS) {
            fail(messages::too_many_riff_chunks(MAX_RIFF_CHUNKS));
        }
        s.seek(pos);
        const ByteVector chunk = s.readBlock(8);
        if (chunk.size() < 8) break;
        const long size = static_cast<long>(chunk.toUInt(4U, big_endian));
        pos += 8 + size + (size & 1);
    }
}

void require_sane_container(const std::filesystem::path& path) {
    if (safe_files::open_error(path, false)) return;  // the caller reports what is wrong with it
    FileStream stream(file_name(path), true);
    if (!stream.isOpen()) return;
    if (MP4::File::isSupported(&stream)) check_mp4_boxes(stream);
    check_riff_chunks(stream);
}

}  // namespace sorvana::core::taglib_support
