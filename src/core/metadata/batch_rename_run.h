// Carrying out a planned batch rename, one file per step so that the caller can keep its
// window responsive and report progress. The whole plan is checked before the first rename;
// renames run in an order in which no file lands on a name that another file of the batch
// still holds, a cycle (A → B → A) passing through a temporary name, and no step ever
// overwrites a file. GUI thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sorvana::core {

inline constexpr const char* MISSING_FILE_MESSAGE = "Không tìm thấy file";

struct BatchRenameStep {
    enum class Outcome { Renamed, Unchanged, Failed };
    std::size_t index = 0;         // position in the plan
    Outcome outcome = Outcome::Unchanged;
    std::filesystem::path path;    // where the file is now
    std::string error;             // Failed: the message

    bool operator==(const BatchRenameStep&) const = default;
};

class BatchRenameRun {
public:
    // (current path, destination) per file. Raises UserError, before touching anything, when
    // two destinations are the same file, a destination leaves its file's folder or has no
    // usable name, or a destination is an existing file that the batch does not move away.
    explicit BatchRenameRun(std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moves);

    std::size_t total() const { return moves_.size(); }
    std::size_t finished() const { return finished_; }
    bool done() const { return finished_ == moves_.size(); }

    // Performs one rename and returns the plan entries it finished (none when it only moved
    // a file of a cycle aside; otherwise one). Never throws: failures become Failed steps.
    std::vector<BatchRenameStep> step();

private:
    struct Move {
        std::filesystem::path original;
        std::filesystem::path current;
        std::filesystem::path destination;
        bool finished = false;
    };
    std::optional<std::size_t> next_unblocked() const;
    BatchRenameStep finish(std::size_t index);
    void move_aside(std::size_t index);

    std::vector<Move> moves_;
    std::size_t finished_ = 0;
    std::size_t cursor_ = 0;  // entries before it are finished
    // Canonical text of the current path of every unfinished entry → its index.
    std::unordered_map<std::string, std::size_t> holders_;
};

}  // namespace sorvana::core
