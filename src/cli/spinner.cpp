#include "cli/spinner.hpp"

#include <array>

#include <fmt/format.h>
#include <unistd.h>

#include "base/printable_text.hpp"
#include "base/thread_start.hpp"

namespace narvo {
namespace {

constexpr std::array<const char*, 10> kGlyphs = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr auto kTick = std::chrono::milliseconds(80);

}  // namespace

CliSpinner::CliSpinner(std::string message, std::FILE* stream)
    : stream_(stream), animated_(::isatty(::fileno(stream)) == 1), message_(printable_text(message)),
      start_(std::chrono::steady_clock::now()) {
    if (!animated_) {
        fmt::print(stream_, "{}\n", message_);
        std::fflush(stream_);
        return;
    }
    draw(kGlyphs[0], message_);
    auto ticker = start_thread("the spinner", [this] {
        std::size_t tick = 0;
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, kTick, [this] { return stop_; })) {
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
    fmt::print(stream_, "\r\x1b[2K\x1b[36m{}\x1b[0m {} [{:02}:{:02}:{:02}]", glyph, message, elapsed / 3600,
               elapsed / 60 % 60, elapsed % 60);
    std::fflush(stream_);
}

void CliSpinner::finish(const std::string& final_message) {
    if (finished_) return;
    finished_ = true;
    stop_ticker();
    if (animated_) {
        draw(kGlyphs[9], printable_text(final_message));
        fmt::print(stream_, "\n");
    } else {
        fmt::print(stream_, "{}\n", printable_text(final_message));
    }
    std::fflush(stream_);
}

}  // namespace narvo
