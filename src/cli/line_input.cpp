/*
 * Reads REPL input line by line, through a libedit editor when standard input and output are
 * terminals and the editor can be set up, else byte by byte from std::cin. The ReplLineEditor
 * constructor makes that choice and read_line follows it. The editor calls back into free
 * functions for Tab and for key reads; these find their State through the editor's client data,
 * which has to be set before a line is read. Tab turns the text before the cursor into candidates,
 * then extends the word or lists them. Ctrl-C reaches read_line through a process-wide flag, so
 * two reads must not overlap.
 */
#include "cli/line_input.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/printable_text.hpp"
#include "base/terminal_out.hpp"
#include "base/utf8.hpp"
#include "cli/edit_library.hpp"
#include "platform/os_error.hpp"

namespace narvo {
namespace {

constexpr std::size_t kHistorySize = 100;
// Exactly this many candidates are still listed at once; one more and complete_key asks first.
constexpr std::size_t kListLimit = 100;
// The longest line taken from piped input: far longer than any command.
constexpr std::size_t kMaxPipedLineBytes = 1024 * 1024;

// A signal handler receives nothing but the signal number, so the flag it sets has to live at
// namespace scope.
std::atomic<bool> g_interrupted{false};

void on_interrupt(int) { g_interrupted.store(true); }

// Installs the Ctrl-C handler for the duration of one read: the read is
// interrupted (no restart) and reports Interrupted.
class InterruptScope {
public:
    InterruptScope() {
        // Cleared before the handler goes in, so that a Ctrl-C from an earlier read is not
        // reported for this one.
        g_interrupted.store(false);
        struct sigaction action {};
        action.sa_handler = on_interrupt;
        sigemptyset(&action.sa_mask);
        // Leaving out SA_RESTART makes a blocked read end with EINTR instead of resuming.
        action.sa_flags = 0;
        ::sigaction(SIGINT, &action, &previous_);
    }
    ~InterruptScope() { ::sigaction(SIGINT, &previous_, nullptr); }
    // A copy would put the saved handler back a second time, perhaps over one installed since.
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    struct sigaction previous_ {};
};

// Lists the folder part of `word` and keeps the entries that start with its last part. With
// HOME=/home/me, "~/do" lists /home/me for names starting with "do" and gives back "~/docs/": the
// folder stays as typed, and a directory gets a slash so that the next Tab goes into it. `word`
// must come without escapes. A folder that cannot be opened gives no candidates.
std::vector<std::string> file_name_candidates(std::string_view word) {
    std::string typed(word);
    std::string listed = typed;
    if (typed == "~" || typed.starts_with("~/")) {
        const char* home = std::getenv("HOME");
        listed = std::string(home ? home : "") + typed.substr(1);
        // A lone tilde first becomes "~/"; the next Tab then lists the home folder.
        if (typed == "~") return {"~/"};
    }
    const std::size_t slash = listed.rfind('/');
    // For "/etc" the slash is at 0 and the text before it is empty, so the root has to be named
    // explicitly.
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : listed.substr(0, slash));
    const std::string name_prefix = slash == std::string::npos ? listed : listed.substr(slash + 1);
    // Both spellings end in the same name prefix, so cutting its length off the typed one leaves
    // the folder as the user wrote it.
    const std::string typed_folder = typed.substr(0, typed.size() - name_prefix.size());
    std::vector<std::string> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(name_prefix)) continue;
        // Hidden names are offered once the user has typed the dot.
        if (name_prefix.empty() && name.starts_with('.')) continue;
        // A failed type query just leaves the slash off; the name is still offered.
        std::error_code type_error;
        out.push_back(typed_folder + name + (entry.is_directory(type_error) ? "/" : ""));
    }
    // Directory iteration has no defined order.
    std::sort(out.begin(), out.end());
    return out;
}

std::string escape_blanks(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == ' ') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string unescape_blanks(std::string_view word) {
    std::string out;
    for (std::size_t i = 0; i < word.size(); ++i) {
        // A backslash is dropped just when a blank follows it, so a backslash before another
        // character, or at the end of the word, stays.
        if (word[i] == '\\' && i + 1 < word.size() && word[i + 1] == ' ') continue;
        out.push_back(word[i]);
    }
    return out;
}

}  // namespace

// Walks character by character and cuts before the first one that must not be echoed, so the
// result ends on a character boundary. For "ab", an escape byte and "c" it returns "ab". A result
// equal to the input means the whole text may be inserted, which complete_key relies on.
std::string insertable_part(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = utf8_next(text, pos);
        // A character that its printable form would change is one that needs escaping.
        const std::string_view character = text.substr(start, pos - start);
        if (is_format_character(c) || printable_text(character) != character) return std::string(text.substr(0, start));
    }
    return std::string(text);
}

namespace {

std::size_t terminal_columns() {
    struct winsize size {};
    // A terminal may report zero columns when its size is unknown; that counts as a failure and
    // gives 80.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// The names listed escaped: a file name may hold any bytes.
void print_in_columns(const std::vector<std::string>& names) {
    std::vector<std::string> items;
    for (const std::string& name : names) items.push_back(printable_text(name));
    std::size_t widest = 0;
    for (const auto& item : items) widest = std::max(widest, item.size());
    // Two blanks separate the columns, which also keeps the divisor below above zero.
    const std::size_t column = widest + 2;
    // A name wider than the terminal still gets a row to itself instead of giving zero columns.
    const std::size_t per_row = std::max<std::size_t>(1, terminal_columns() / column);
    const std::size_t rows = (items.size() + per_row - 1) / per_row;
    for (std::size_t row = 0; row < rows; ++row) {
        for (std::size_t col = 0; col < per_row; ++col) {
            // Names run down the columns, not along the rows. Seven names at three per row need
            // three rows: the first shows 0, 3 and 6, the second 1 and 4, where index 7 ends the
            // row.
            const std::size_t index = col * rows + row;
            if (index >= items.size()) break;
            print_out("{:<{}}", items[index], column);
        }
        print_out("\n");
    }
}

}  // namespace

ReplCompletion complete_repl_line(std::string_view before_cursor, const std::vector<std::string>& command_words) {
    const std::size_t blank = before_cursor.rfind(' ');
    const std::size_t word_start = blank == std::string_view::npos ? 0 : blank + 1;
    const std::string_view word = before_cursor.substr(word_start);
    const std::string_view before_word = before_cursor.substr(0, word_start);
    // Leading blanks do not take the word out of command position.
    const bool command_position =
        std::all_of(before_word.begin(), before_word.end(), [](char c) { return c == ' ' || c == '\t'; });
    if (command_position) {
        ReplCompletion completion{word_start, {}};
        for (const std::string& candidate : command_words) {
            if (candidate.starts_with(word)) completion.candidates.push_back(candidate);
        }
        // If no command word fits, the first word is tried as a file name too.
        if (!completion.candidates.empty()) return completion;
    }
    // File names: the name starts after the last blank that no backslash escapes.
    std::size_t name_start = 0;
    for (std::size_t i = 0; i < before_cursor.size(); ++i) {
        if (before_cursor[i] == ' ' && (i == 0 || before_cursor[i - 1] != '\\')) name_start = i + 1;
    }
    ReplCompletion completion{name_start, {}};
    // The folder is searched with the real name, while candidates are escaped again so that
    // complete_key can compare them with the text as typed.
    for (const std::string& name : file_name_candidates(unescape_blanks(before_cursor.substr(name_start)))) {
        completion.candidates.push_back(escape_blanks(name));
    }
    return completion;
}

// Scans from the bracket towards its partner and counts brackets of its own kind; other kinds are
// ignored. In "f(a[1])" a cursor at 1 gives 6. A cursor at 7, past the end, falls back to the
// bracket at 6 and gives 1.
std::optional<std::size_t> matching_bracket(std::string_view line, std::size_t cursor) {
    constexpr std::string_view kOpening = "([{";
    constexpr std::string_view kClosing = ")]}";
    const auto bracket_at = [&](std::size_t at) {
        return at < line.size() && (kOpening.find(line[at]) != std::string_view::npos || kClosing.find(line[at]) != std::string_view::npos);
    };
    std::size_t at = cursor;
    if (!bracket_at(at)) {
        if (cursor == 0 || !bracket_at(cursor - 1)) return std::nullopt;
        at = cursor - 1;
    }
    const char own = line[at];
    const std::size_t opening_kind = kOpening.find(own);
    const bool forward = opening_kind != std::string_view::npos;
    // The two tables are parallel, so an index in one names the partner in the other.
    const char partner = forward ? kClosing[opening_kind] : kOpening[kClosing.find(own)];
    // Counts nested brackets still open. In "((a))" from 0, the inner opening raises it to 1, the
    // closing at 3 lowers it to 0, and the closing at 4 finds 0 and is the partner.
    std::size_t depth = 0;
    if (forward) {
        for (std::size_t i = at + 1; i < line.size(); ++i) {
            if (line[i] == own) ++depth;
            else if (line[i] == partner && depth-- == 0) return i;
        }
    } else {
        // The test comes before the decrement, so the scan starts just before the bracket and
        // still visits index 0 without an unsigned underflow.
        for (std::size_t i = at; i-- > 0;) {
            if (line[i] == own) ++depth;
            else if (line[i] == partner && depth-- == 0) return i;
        }
    }
    return std::nullopt;
}

// Compares bytes, so the result can end inside a UTF-8 character: "é" and "è" share their first
// byte. complete_key passes it through insertable_part, which cuts such a rest off.
std::string common_prefix(const std::vector<std::string>& candidates) {
    if (candidates.empty()) return {};
    std::string prefix = candidates.front();
    for (const std::string& candidate : candidates) {
        std::size_t n = 0;
        while (n < prefix.size() && n < candidate.size() && prefix[n] == candidate[n]) ++n;
        prefix.resize(n);
    }
    return prefix;
}

// Held by unique_ptr, so its address, which the editor keeps as client data, does not change.
struct ReplLineEditor::State {
    std::vector<std::string> command_words;
    bool interactive = false;
    // Loaded when standard input and output are a terminal.
    const LineEditLibrary* edit = nullptr;
    // Both handles belong to this object and are null when input is not a terminal or the library
    // did not load.
    EditLine* editor = nullptr;
    History* history = nullptr;
    std::string last_tab_line;  // the line at the last Tab that changed nothing
    bool last_tab_valid = false;
    // The screen column of the bracket drawn in bold blue, while one is.
    std::optional<std::size_t> highlighted_column;
};

namespace {

char* prompt_text(EditLine*) { return const_cast<char*>(kReplPrompt); }

ReplLineEditor::State& state_of(EditLine* editor);

// Handles Tab in up to three steps. With the words "load" and "log", Tab after "l" inserts the
// shared "lo", a second Tab can add nothing and beeps, and a third on the unchanged line lists
// both. Text typed in between makes the listing need two Tabs again.
unsigned char complete_key(EditLine* editor, int) {
    auto* state = &state_of(editor);
    const LineEditLibrary& edit = *state->edit;
    const LineInfo* line = edit.line(editor);
    // The edit buffer is given by pointers rather than as a terminated string, so lengths come
    // from their differences.
    const std::string_view before(line->buffer, static_cast<std::size_t>(line->cursor - line->buffer));
    const std::string whole(line->buffer, static_cast<std::size_t>(line->lastchar - line->buffer));
    const ReplCompletion completion = complete_repl_line(before, state->command_words);
    if (completion.candidates.empty()) {
        state->last_tab_valid = false;
        return CC_REFRESH_BEEP;
    }
    const std::string_view word = before.substr(completion.replace_from);
    const std::string prefix = insertable_part(common_prefix(completion.candidates));
    if (prefix.size() > word.size()) {
        // `word` points into the edit buffer, so it must not be read any more once this call has
        // changed it.
        edit.deletestr(editor, static_cast<int>(word.size()));
        edit.insertstr(editor, prefix.c_str());
        state->last_tab_valid = false;
        return CC_REFRESH;
    }
    // The word is already complete. A single name that cannot be inserted whole goes on to the
    // listing, where it is shown escaped.
    if (completion.candidates.size() == 1 && insertable_part(completion.candidates.front()) == completion.candidates.front()) {
        return CC_REFRESH;
    }
    if (!state->last_tab_valid || state->last_tab_line != whole) {
        state->last_tab_valid = true;
        state->last_tab_line = whole;
        return CC_REFRESH_BEEP;
    }
    state->last_tab_valid = false;
    print_out("\n");
    if (completion.candidates.size() > kListLimit) {
        print_out("Display all {} possibilities? (y or n)", completion.candidates.size());
        char answer = 0;
        // A failed read counts as a no.
        if (edit.getc(editor, &answer) != 1 || (answer != 'y' && answer != 'Y')) {
            print_out("\n");
            return CC_REDISPLAY;
        }
        print_out("\n");
    }
    print_in_columns(completion.candidates);
    // The listing has moved the terminal past the edit line, so the prompt and the line have to be
    // drawn anew.
    return CC_REDISPLAY;
}

// `editor` must already carry its client data: the pointer is dereferenced unchecked.
ReplLineEditor::State& state_of(EditLine* editor) {
    void* data = nullptr;
    line_edit_library().value()->get(editor, EL_CLIENTDATA, &data);
    return *static_cast<ReplLineEditor::State*>(data);
}

// Draws the partner of the bracket at the cursor in bold blue over what the
// editor drew, and the bracket drawn so before in plain text again; the
// cursor stays where it is. Only a line of plain ASCII text that fits on one
// terminal row is marked, so each byte is one column of that row.
void show_matching_bracket(EditLine* editor, bool line_ends) {
    ReplLineEditor::State& state = state_of(editor);
    const LineInfo* info = state.edit->line(editor);
    const std::string_view line(info->buffer, static_cast<std::size_t>(info->lastchar - info->buffer));
    const std::size_t prompt = std::string_view(kReplPrompt).size();
    // Strictly less, so the line leaves at least one column of the row free.
    const bool plain = std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7F; }) &&
                       prompt + line.size() < terminal_columns();
    std::optional<std::size_t> wanted;
    if (plain && !line_ends) {
        if (const auto partner = matching_bracket(line, static_cast<std::size_t>(info->cursor - info->buffer))) {
            // The prompt takes 12 columns, so for "(a)" with the cursor on the first bracket the
            // partner at 2 is drawn at column 14.
            wanted = prompt + *partner;
        }
    }
    if (wanted == state.highlighted_column) return;
    print_out("\0337");  // keep the cursor
    // The line may have become shorter since the mark was drawn; a column past its end has no
    // character to restore.
    if (const auto old = state.highlighted_column; old && *old >= prompt && *old - prompt < line.size()) {
        print_out("\r\x1b[{}C{}", *old, line[*old - prompt]);
    }
    if (wanted) print_out("\r\x1b[{}C\x1b[1;34m{}\x1b[0m", *wanted, line[*wanted - prompt]);
    print_out("\0338");
    state.highlighted_column = wanted;
}

// Reads each key through the editor's own reader, after the display was
// brought up to date; a key that ends the line takes the mark away first.
int read_key(EditLine* editor, wchar_t* key) {
    show_matching_bracket(editor, false);
    const LineEditLibrary& edit = *state_of(editor).edit;
    // wgetc goes through the installed key reader, so leaving read_key in place here would make it
    // call itself without end.
    edit.set(editor, EL_GETCFN, EL_BUILTIN_GETCFN);
    const int read = edit.wgetc(editor, key);
    edit.set(editor, EL_GETCFN, read_key);
    // Enter leaves this row behind, and a mark still on it would stay on the screen.
    if (read == 1 && (*key == L'\r' || *key == L'\n')) show_matching_bracket(editor, true);
    return read;
}

}  // namespace

ReplLineEditor::ReplLineEditor(std::vector<std::string> command_words) : state_(std::make_unique<State>()) {
    state_->command_words = std::move(command_words);
    state_->interactive = ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
    if (!state_->interactive) return;
    const auto library = line_edit_library();
    if (!library) {
        // Lines are still read, without editing or history.
        print_error("{} Lines are read without editing.\n", library.error());
        state_->interactive = false;
        return;
    }
    const LineEditLibrary& edit = **library;
    state_->edit = &edit;
    state_->editor = edit.init("narvo", stdin, stdout, stderr);
    state_->history = edit.history_init();
    // One of the two may exist here; the destructor still frees it.
    if (!state_->editor || !state_->history) {
        state_->interactive = false;
        return;
    }
    HistEvent event;
    edit.history(state_->history, &event, H_SETSIZE, static_cast<int>(kHistorySize));
    edit.history(state_->history, &event, H_SETUNIQUE, 1);
    // Choosing the key map resets the bindings, so Tab is bound after this.
    edit.set(state_->editor, EL_EDITOR, "emacs");
    edit.set(state_->editor, EL_PROMPT, prompt_text);
    edit.set(state_->editor, EL_HIST, edit.history, state_->history);
    // complete_key and read_key depend on this pointer.
    edit.set(state_->editor, EL_CLIENTDATA, state_.get());
    // The wide form keeps these static texts; the narrow form copies them and
    // never frees the copies.
    edit.wset(state_->editor, EL_ADDFN, L"narvo-complete", L"Complete a command word or a file name", complete_key);
    // Binds by name, so the function must have been added first; the null pointer ends the
    // argument list.
    edit.set(state_->editor, EL_BIND, "^I", "narvo-complete", nullptr);
    edit.set(state_->editor, EL_GETCFN, read_key);
}

// The editor goes first because it was given the history to use. Each handle is tested by itself,
// since setup may have produced just one.
ReplLineEditor::~ReplLineEditor() {
    if (state_->editor) state_->edit->end(state_->editor);
    if (state_->history) state_->edit->history_end(state_->history);
}

ReplRead ReplLineEditor::read_line() {
    if (!state_->interactive) {
        print_out("{}", kReplPrompt);
        // A line is read up to its end or the cap, so no input can make it grow without bound.
        std::string line;
        // Tells an empty line, which is a valid result, from the end of input.
        bool ended = false;
        char c = 0;
        while (std::cin.get(c)) {
            if (c == '\n') {
                ended = true;
                break;
            }
            if (line.size() == kMaxPipedLineBytes) {
                return {ReplRead::Kind::Error, fmt::format("an input line is longer than {} MiB", kMaxPipedLineBytes >> 20)};
            }
            line.push_back(c);
        }
        // A last line without a line break is still returned as a line; the call after it reports
        // the end of input.
        if (!ended && line.empty()) {
            if (std::cin.eof()) return {ReplRead::Kind::EndOfInput, {}};
            return {ReplRead::Kind::Error, platform::os_error_text(errno)};
        }
        // Checked on the whole line, as a character may span several of the bytes read.
        if (!is_valid_utf8(line)) return {ReplRead::Kind::Error, "stream did not contain valid UTF-8"};
        return {ReplRead::Kind::Line, std::move(line)};
    }
    // Covers the editor's read alone; outside it Ctrl-C does what it did before.
    InterruptScope interrupt;
    int count = 0;
    errno = 0;
    const char* line = state_->edit->gets(state_->editor, &count);
    // Looked at before the result, since an interrupted read could otherwise pass for the end of
    // input or an error.
    if (g_interrupted.load()) {
        print_out("\n");
        return {ReplRead::Kind::Interrupted, {}};
    }
    if (!line) {
        // A null line with a count of zero is the end of input; a failed read sets -1.
        if (count == 0) return {ReplRead::Kind::EndOfInput, {}};
        return {ReplRead::Kind::Error, platform::os_error_text(errno)};
    }
    // The text belongs to the editor, so it is copied before the next read can overwrite it.
    std::string text(line, static_cast<std::size_t>(count));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return {ReplRead::Kind::Line, std::move(text)};
}

void ReplLineEditor::add_history(const std::string& line) {
    // A line typed with a leading blank or tab is kept out of the history.
    if (!state_->history || line.empty() || line.front() == ' ' || line.front() == '\t') return;
    HistEvent event;
    state_->edit->history(state_->history, &event, H_ENTER, line.c_str());
}

ReplRead read_repl_line(ReplLineEditor& editor) { return editor.read_line(); }

}  // namespace narvo
