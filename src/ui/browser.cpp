/*
 * Launches xdg-open as a child process and hands it to a detached thread for reaping, so the
 * caller does not wait for it.
 */
#include "ui/browser.hpp"

#include <vector>

#include <fmt/format.h>

#include "base/thread_start.hpp"
#include "platform/child_process.hpp"

namespace narvo {

void open_in_browser(const std::string& url, std::string_view failure_format, const ConsoleSink& console) {
    const std::vector<std::string> argv = {"xdg-open", url};
    auto child = platform::spawn_process(argv);
    if (!child) {
        // vformat takes a format known only at run time; a malformed one throws fmt::format_error.
        console.push(ConsoleLevel::Warning, fmt::vformat(failure_format, fmt::make_format_args(child.error())));
        return;
    }
    // Reaped in the background so that it leaves no zombie.
    auto waiter = start_thread("the browser launcher", [c = std::move(*child)]() mutable { (void)c.wait(); });
    if (waiter) waiter->detach();
}

}  // namespace narvo
