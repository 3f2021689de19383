// A walk over an MP4 file's box tree without recursion, before TagLib parses it: TagLib
// descends into container boxes recursively, so a file of thousands of nested boxes would
// overflow the stack. Also closes a top-level box of size 0 ("to the end of the file"), which
// TagLib's writer would otherwise leave with a wrong size.
#include "core/metadata/taglib_support.h"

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

}  // namespace

std::optional<long> check_mp4_boxes(IOStream& s) {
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
            if (++boxes > MAX_BOXES) fail("Tệp MP4 có quá nhiều hộp dữ liệu (hơn 1.000.000): không mở.");
            const ByteVector type = header.mid(4, 4);
            if (is_container(type)) {
                if (static_cast<int>(stack.size()) + 1 > MAX_MP4_BOX_DEPTH) {
                    fail("Tệp MP4 lồng các hộp dữ liệu sâu hơn " + std::to_string(MAX_MP4_BOX_DEPTH) +
                         " tầng (tệp hỏng hoặc cố ý gây lỗi): không mở.");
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
    const long size = s.length() - *offset;
    if (size > 0xFFFFFFFFL) fail("Tệp MP4 có hộp cuối không ghi kích thước và lớn hơn 4 GB: không ghi được.");
    s.seek(*offset);
    s.writeBlock(ByteVector::fromUInt(static_cast<unsigned int>(size), true));
}

void require_sane_mp4(const std::filesystem::path& path) {
    FileStream stream(file_name(path), true);
    if (stream.isOpen() && MP4::File::isSupported(&stream)) check_mp4_boxes(stream);
}

}  // namespace sorvana::core::taglib_support
