/*
 * Draws a status line and, on a terminal, redraws it from a ticker thread until finish or the
 * destructor stops it. The ticker draws while holding `mutex_`, and stop_ticker sets `stop_` under
 * the same mutex before joining. Code after the join can therefore draw without the lock.
 */
#include "cli/spinner.hpp"

#include <array>

#include "base/printable_text.hpp"
#include "base/thread_start.hpp"

namespace narvo {
namespace {

constexpr std::array<const char*, 10> kGlyphs = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr auto kTick = std::chrono::milliseconds(80);

}  // namespace

CliSpinner::CliSpinner(std::string message, TerminalStream stream)
    : stream_(stream), animated_(is_terminal(stream)), message_(printable_text(message)),
      start_(std::chrono::steady_clock::now()) {
    if (!animated_) {
        print_to(stream_, "{}\n", message_);
        return;
    }
    draw(kGlyphs[0], message_);
    auto ticker = start_thread("the spinner", [this] {
        std::size_t tick = 0;
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, kTick, [this] { return stop_; })) {
            // Cycles through indexes 0 to 8; the glyph at index 9 is kept for the final line.
            tick = (tick + 1) % 9;
            draw(kGlyphs[tick], message_);
        }
    });
    // Without a ticker the line stays drawn with its first glyph.
    if (ticker) ticker_ = std::move(*ticker);
}

CliSpinner::~CliSpinner() { stop_ticker(); }

void CliSpinner::stop_ticker() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (ticker_.joinable()) ticker_.join();
}

void CliSpinner::draw(const std::string& glyph, const std::string& message) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_).count();
    // Returns to the start of the line and erases it first, so a shorter message leaves no
    // remains. 3725 seconds show as 01:02:05.
    print_to(stream_, "\r\x1b[2K\x1b[36m{}\x1b[0m {} [{:02}:{:02}:{:02}]", glyph, message, elapsed / 3600, elapsed / 60 % 60,
             elapsed % 60);
}

void CliSpinner::finish(const std::string& final_message) {
    if (finished_) return;
    finished_ = true;
    // The join comes before the last draw, or a late tick could overwrite the final message.
    stop_ticker();
    if (animated_) {
        draw(kGlyphs[9], final_message);
        print_to(stream_, "\n");
    } else {
        print_to(stream_, "{}\n", final_message);
    }
}

}  // namespace narvo
