// The exact texts of the journal's and the undo's user-visible messages, each written once.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sorvana::core::journal::messages {

// `reason`: the system's text for the error.
inline std::string journal_not_written(std::string_view reason) {
    // The text promises that the file is still untouched, so it fits only a journal failure that
    // comes before the change itself. Each view is first copied into a std::string, because a
    // literal and a string_view cannot be joined with +.
    return "Không ghi được nhật ký hoàn tác (" + std::string(reason) + "); tệp chưa bị thay đổi.";
}
inline constexpr const char* NOTHING_TO_UNDO = "Không có thay đổi nào để hoàn tác.";
inline std::string batch_not_found(std::uint64_t id) {
    return "Không tìm thấy lượt thay đổi số " + std::to_string(id) + " trong nhật ký (hoặc nhật ký đã hỏng).";
}
inline std::string batch_already_undone(std::uint64_t id) {
    return "Lượt thay đổi số " + std::to_string(id) + " đã được hoàn tác rồi.";
}
inline std::string batch_still_running(std::uint64_t id) {
    return "Lượt thay đổi số " + std::to_string(id) + " vẫn đang chạy; hãy chờ nó xong.";
}
// `name`: the file's name.
inline std::string file_missing(std::string_view name) {
    return std::string(name) + ": không còn tệp này ở chỗ cũ; bỏ qua, không hoàn tác.";
}
inline std::string file_changed_since(std::string_view name) {
    return std::string(name) + ": tệp đã bị thay đổi sau lượt này (bởi chương trình khác?); bỏ qua để không mất thay đổi đó.";
}
inline std::string name_occupied(std::string_view name, std::string_view old_name) {
    // `name` opens the message and `old_name` is the one that is taken: "b.mp3" and "a.mp3" give
    // b.mp3: tên cũ "a.mp3" đã có tệp khác; bỏ qua.
    return std::string(name) + ": tên cũ \"" + std::string(old_name) + "\" đã có tệp khác; bỏ qua.";
}
inline std::string kept_copy_missing(std::string_view name) {
    return std::string(name) + ": bản lưu của tệp bị thay thế không còn trong nhật ký; bỏ qua.";
}
inline std::string undo_failed(std::string_view name, std::string_view reason) {
    // The reason is passed on as it stands; unlike the skip messages above, the text does not say
    // what became of the file.
    return std::string(name) + ": " + std::string(reason);
}

}  // namespace sorvana::core::journal::messages
