// The exact texts of the core's user-visible errors (the messages UserError carries), each
// written once, beside the state texts. A message that names a file, a value or a reason is a
// small function of it. The spellings are the system's own (some without diacritics): keep
// them as they are. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sorvana::core::messages {

// ---- Analysis ----------------------------------------------------------------------------
inline std::string file_not_found(std::string_view path) { return "Khong tim thay file: " + std::string(path); }
inline std::string file_unreadable(std::string_view reason, std::string_view path) {
    return "Khong doc duoc file (" + std::string(reason) + "): " + std::string(path);
}
inline std::string is_folder(std::string_view path) {
    return "Day la thu muc, khong phai file audio: " + std::string(path);
}
inline std::string not_regular_file(std::string_view path) {
    return "Khong phai file thong thuong (ong dan, thiet bi hay socket): " + std::string(path);
}
inline std::string only_broken_samples(std::size_t count) {
    return "File chi co mau hong (NaN hoac vo cuc: " + std::to_string(count) + " mau) va im lang, khong the phan tich.";
}
inline constexpr const char* TOO_SHORT = "File qua ngan de phan tich (can it nhat 1 giay).";
inline constexpr const char* ONLY_SILENCE = "File chi co im lang, khong the phan tich.";
inline constexpr const char* OUT_OF_MEMORY = "Khong du bo nho de phan tich file.";
inline constexpr const char* NO_STEADY_BEAT = "Khong tim thay nhip on dinh de tinh BPM.";
inline constexpr const char* EMPTY_FILE = "File rong (0 byte), khong co audio.";
inline constexpr const char* UNKNOWN_FORMAT =
    "Khong nhan dien duoc dinh dang audio cua file (file hong hoac khong duoc ho tro).";
inline constexpr const char* NO_DECODER = "Khong doc duoc dinh dang nay. Hay cai FFmpeg hoac doi file sang WAV/MP3/FLAC.";
inline constexpr const char* DECODER_FAILED = "FFmpeg khong the giai ma file.";
inline constexpr const char* DECODER_TIMEOUT = "FFmpeg khong giai ma xong trong 120 giay nen da bi dung.";

// ---- Key notation and manual values -------------------------------------------------------
inline std::string bad_camelot(std::string_view code) { return "Ma Camelot khong hop le: " + std::string(code); }
inline constexpr const char* MANUAL_BPM_RANGE = "BPM phải nằm trong khoảng 40–260.";
inline constexpr const char* NO_BPM_TO_SCALE = "Bài này chưa có BPM để đổi.";
inline constexpr const char* MANUAL_ENERGY_RANGE = "Energy phải nằm trong khoảng 1–10.";

// ---- Tags and renaming --------------------------------------------------------------------
// A file's extension as messages name it, or `without` (the spelling of "this file") when it
// has none.
inline std::string extension_or(std::string_view extension, std::string_view without) {
    return std::string(extension.empty() ? without : extension);
}
inline constexpr const char* NOT_ANALYSED = "Bai nhac chua duoc phan tich.";
inline std::string tag_writing_unsupported(std::string_view extension) {
    return "Chua ho tro ghi tag cho " + std::string(extension) + "; van co the doi ten va xuat ket qua.";
}
// The analysis tags' reader.
inline std::string tags_unreadable(std::string_view extension) {
    return "Khong doc duoc metadata cua " + extension_or(extension, "file nay") + ".";
}
// The editable fields' reader and writer.
inline std::string metadata_unreadable(std::string_view extension) {
    return "Không đọc được metadata của " + extension_or(extension, "file này") + ".";
}
inline std::string editing_unsupported(std::string_view extension) {
    return "Chưa hỗ trợ sửa metadata cho " + extension_or(extension, "file này") + ".";
}
inline std::string unsupported_fields(std::string_view names) {
    return "Trường metadata không được hỗ trợ: " + std::string(names);
}
inline constexpr const char* EMPTY_NAME = "Tên bài nhạc không được để trống.";
inline constexpr const char* FORBIDDEN_NAME =
    "Tên file không được chứa < > : \" / \\ | ? * hoặc kết thúc bằng dấu chấm.";
inline constexpr const char* RESERVED_NAME = "Tên này được Windows dành riêng, vui lòng chọn tên khác.";
inline std::string name_taken(std::string_view file_name) { return "Đã có file trùng tên: " + std::string(file_name); }
inline std::string cannot_restore_name(std::string_view file_name) {
    return "Khong the khoi phuc vi file da ton tai: " + std::string(file_name);
}
inline std::string batch_rename_refused(std::string_view file_name) {
    return "Không thể đổi tên hàng loạt: tên đích không hợp lệ hoặc trùng: " + std::string(file_name);
}

// ---- File-system failures ----------------------------------------------------------------
// What failed, in the program's language, then the system's own text (`reason`), which may be
// in English ("No space left on device").
inline std::string read_failed(std::string_view reason) { return "Không đọc được tệp: " + std::string(reason); }
inline std::string write_failed(std::string_view reason) { return "Không ghi được tệp: " + std::string(reason); }
inline std::string rename_failed(std::string_view reason) { return "Không đổi được tên tệp: " + std::string(reason); }
inline std::string copy_failed(std::string_view reason) { return "Không sao chép được tệp: " + std::string(reason); }
inline std::string move_failed(std::string_view reason) { return "Không chuyển được tệp: " + std::string(reason); }
inline std::string delete_failed(std::string_view reason) { return "Không xoá được tệp: " + std::string(reason); }
// `name`: the file's name.
inline std::string file_not_written(std::string_view name, std::string_view reason) {
    return "Không ghi được tệp " + std::string(name) + ": " + std::string(reason);
}
inline std::string file_not_replaced(std::string_view name, std::string_view reason) {
    return "Không thay được tệp " + std::string(name) + ": " + std::string(reason);
}
inline std::string not_a_valid_file(std::string_view container) {
    return "Tệp không phải " + std::string(container) + " hợp lệ.";
}
inline constexpr const char* TAGS_NOT_SAVED = "Không lưu được thẻ vào tệp.";

// ---- Safe writes and the containers' own checks ------------------------------------------
// `reason`: the system's text for the error.
inline std::string temp_copy_refused(std::string_view reason) {
    return "Không tạo được bản sao tạm trong thư mục của tệp (" + std::string(reason) +
           "); cần quyền ghi vào thư mục để ghi an toàn.";
}
inline std::string file_locked(int waited_seconds) {
    return "Tệp đang được một tiến trình khác ghi; đã chờ " + std::to_string(waited_seconds) +
           " giây. Hãy thử lại sau.";
}
// Sizes as shown ("12 KB", "40 MB").
inline std::string not_enough_space(std::string_view needed, std::string_view available) {
    return "Không đủ chỗ trống để ghi an toàn: cần khoảng " + std::string(needed) + ", ổ đĩa chỉ còn " +
           std::string(available) + ". Tệp được giữ nguyên.";
}
// `problem`: what is wrong with the stored text ("không phải UTF-8").
inline std::string field_not_kept(std::string_view key, std::string_view problem) {
    return "Trường " + std::string(key) + " của tệp có văn bản " + std::string(problem) +
           " mà thư viện thẻ không giữ nguyên được; không ghi để khỏi làm hỏng trường đó.";
}
// `why`: how the rewritten copy differs ("loại tệp đã đổi").
inline std::string rewrite_check_failed(std::string_view why) {
    return "Bản ghi thử không đọc lại đúng (" + std::string(why) + "); tệp gốc được giữ nguyên.";
}
inline constexpr const char* FILE_CHANGED_DURING_WRITE =
    "Tệp đã bị chương trình khác thay đổi trong lúc ghi; không ghi đè để giữ thay đổi đó. Hãy thử lại.";
inline constexpr const char* FILE_GONE_DURING_WRITE =
    "Tệp đã bị xoá hoặc di chuyển trong lúc ghi; không tạo lại tệp.";
inline std::string hard_linked(unsigned long names) {
    return "Tệp có " + std::to_string(names) +
           " tên (liên kết cứng); ghi qua bản sao sẽ tách các tên đó khỏi nhau nên không ghi. "
           "Hãy bỏ bớt liên kết hoặc ghi vào một bản sao riêng.";
}
inline constexpr const char* UNKNOWN_CONTAINER = "Không nhận diện được container audio.";
inline constexpr const char* NO_STREAM_FIGURES = "Container không có thông tin kỹ thuật.";
inline constexpr const char* TOO_MANY_MP4_BOXES = "Tệp MP4 có quá nhiều hộp dữ liệu (hơn 1.000.000): không mở.";
inline std::string mp4_boxes_too_deep(int depth) {
    return "Tệp MP4 lồng các hộp dữ liệu sâu hơn " + std::to_string(depth) +
           " tầng (tệp hỏng hoặc cố ý gây lỗi): không mở.";
}
inline constexpr const char* OPEN_ENDED_MP4_TOO_LARGE =
    "Tệp MP4 có hộp cuối không ghi kích thước và lớn hơn 4 GB: không ghi được.";
inline std::string too_many_riff_chunks(int count) {
    return "Tệp WAV/AIFF có hơn " + std::to_string(count) + " khối dữ liệu (tệp hỏng hoặc cố ý gây lỗi): không mở.";
}

// ---- History file --------------------------------------------------------------------------
inline std::string history_not_kept(std::string_view reason) {
    return "Không giữ lại được tệp lịch sử bị hỏng: " + std::string(reason);
}

// ---- Update installation ------------------------------------------------------------------
inline std::string package_unreadable(std::string_view reason) {
    return "Không mở được gói cập nhật: " + std::string(reason);
}
inline constexpr const char* PACKAGE_ENTRY_UNREADABLE = "mục không đọc được.";
// `reason`: the system's text.
inline std::string unpacked_file_unwritable(std::string_view entry, std::string_view reason) {
    return "Không ghi được tệp " + std::string(entry) + " khi giải nén gói cập nhật: " + std::string(reason);
}
inline constexpr const char* PACKAGE_TOO_LARGE_UNPACKED =
    "Gói cập nhật giải nén ra quá lớn (hơn 2 GB hoặc hơn 20 lần kích thước gói): không giải nén.";
inline std::string not_newer_version(std::string_view offered, std::string_view running) {
    return "Phiên bản " + std::string(offered) + " không mới hơn bản đang chạy (" + std::string(running) +
           "): không tải.";
}
// `reason`: the system's text.
inline std::string staging_failed(std::string_view reason) {
    return "Không giải nén được gói cập nhật (" + std::string(reason) + "); đã xoá gói và phần đã giải nén.";
}
inline constexpr const char* UNSIZED_DOWNLOAD_TOO_LARGE =
    "Gói cập nhật không ghi kích thước và đã vượt quá 2 GB: dừng tải.";
inline constexpr const char* RUNNING_BUNDLE_UNKNOWN = "Không xác định được SORVANA.app đang chạy.";
inline constexpr const char* BUNDLE_MISSING_IN_PACKAGE = "Không tìm thấy SORVANA.app trong gói cập nhật.";
inline constexpr const char* UPDATER_MISSING = "Thiếu SORVANAUpdater.exe trong bản cài đặt.";
inline constexpr const char* RUNNING_PROGRAM_UNKNOWN = "Không xác định được chương trình đang chạy.";
inline std::string cannot_start(std::string_view program_name) {
    return "Không khởi động được " + std::string(program_name) + ".";
}
inline std::string no_installer_on_linux(std::string_view staging_folder) {
    return "Bản SORVANA cho Linux không tự cài đặt bản cập nhật. Gói đã được xác minh và giải nén tại: " +
           std::string(staging_folder);
}
inline constexpr const char* POWERSHELL_NOT_STARTED =
    "Không chạy được PowerShell để kiểm tra chữ ký số của SORVANA.exe.";
inline constexpr const char* AUTHENTICODE_TIMEOUT = "Kiểm tra chữ ký số của SORVANA.exe không xong trong 20 giây.";
inline constexpr const char* CODESIGN_NOT_STARTED = "Không chạy được codesign để kiểm tra chữ ký của SORVANA.app.";
inline constexpr const char* CODESIGN_TIMEOUT = "Kiểm tra chữ ký của SORVANA.app không xong trong 20 giây.";

}  // namespace sorvana::core::messages
