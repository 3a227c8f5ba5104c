#pragma once

// Line input of the REPL: on a terminal a line editor (libedit) with an
// in-memory history of 100 lines, completion of the command words and file
// names, and the partner of the bracket at the cursor drawn in bold blue;
// otherwise plain lines read from standard input.

#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace narvo {

inline constexpr const char* kReplPrompt = "Narvo CLI > ";

struct ReplRead {
    enum class Kind { Line, Interrupted, EndOfInput, Error };
    Kind kind = Kind::Line;
    std::string text;  // the line without its line break, or the error's description
};

// The candidates of one completion request for the text before the cursor:
// the command words that start with the word in command position, else file
// names. `replace_from` is where the completed word starts.
struct ReplCompletion {
    std::size_t replace_from = 0;
    std::vector<std::string> candidates;
};
ReplCompletion complete_repl_line(std::string_view before_cursor, const std::vector<std::string>& command_words);

// The partner of the bracket ( ) [ ] { } the cursor is on, else of the one
// just before the cursor: the bracket of the same kind at the same depth.
// None when the cursor is at no bracket or its partner is missing.
std::optional<std::size_t> matching_bracket(std::string_view line, std::size_t cursor);

// The longest prefix that every candidate shares.
std::string common_prefix(const std::vector<std::string>& candidates);

// What of a completion may go into the edit line, which the line editor
// echoes: the text up to its first control or format character (or byte that
// is not UTF-8). A name holding one is only listed, escaped.
std::string insertable_part(std::string_view text);

class ReplLineEditor {
public:
    // `command_words`: the words offered in command position (the ReplHelper).
    explicit ReplLineEditor(std::vector<std::string> command_words);
    ~ReplLineEditor();
    ReplLineEditor(const ReplLineEditor&) = delete;
    ReplLineEditor& operator=(const ReplLineEditor&) = delete;

    // Blocks until a line, Ctrl-C, the end of input or a read error.
    ReplRead read_line();
    // Adds a line to the history (a repeat of the newest entry is not stored).
    void add_history(const std::string& line);

    struct State;

private:
    std::unique_ptr<State> state_;
};

ReplRead read_repl_line(ReplLineEditor& editor);

}  // namespace narvo
