#pragma once

// An SLCAN adapter played on the master side of a pseudo-terminal, for tests
// that open the terminal's device path through the real serial code.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace narvo {

// Plays the adapter: collects the commands the back end writes and answers
// each through `reply` (a carriage return acknowledges, BEL rejects, nothing
// leaves the command unanswered).
class FakeSlcanAdapter {
public:
    using Reply = std::function<std::string(const std::string& command)>;

    explicit FakeSlcanAdapter(Reply reply = [](const std::string&) { return std::string("\r"); })
        : reply_(std::move(reply)) {
        int slave = -1;
        char name[256] = {};
        // A serial adapter echoes nothing: the terminal starts raw, so bytes the
        // adapter sends before the back end configures the port never come back
        // to it as commands.
        termios raw{};
        ::cfmakeraw(&raw);
        if (::openpty(&master_, &slave, name, &raw, nullptr) != 0) return;
        path_ = name;
        ::close(slave);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeSlcanAdapter() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (master_ >= 0) ::close(master_);
    }

    [[nodiscard]] bool ready() const { return master_ >= 0; }
    [[nodiscard]] const std::string& path() const { return path_; }

    // Writes every byte, waiting while the terminal is full; gives up once the
    // device has hung up, the adapter ends or the write fails otherwise.
    void send(std::string_view bytes) {
        std::lock_guard lock(write_mutex_);
        std::size_t done = 0;
        while (done < bytes.size() && !hung_up_ && !stop_) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    // The device goes away: the master side of the terminal closes. Its
    // descriptor's number stays this adapter's own (it then reads /dev/null)
    // until the adapter ends, so no other file opened meanwhile is read or
    // written in its place.
    void hang_up() {
        if (hung_up_.exchange(true) || master_ < 0) return;
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, master_);
            ::close(null);
            return;
        }
        std::lock_guard lock(write_mutex_);
        ::close(master_);
        master_ = -1;
    }

    // A device that stops (or starts again) taking what the back end writes.
    void set_reading(bool reading) { reading_ = reading; }

    std::vector<std::string> commands() {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    // The instant each command's last byte was read, in command order.
    std::vector<std::chrono::steady_clock::time_point> command_times() {
        std::lock_guard lock(mutex_);
        return command_times_;
    }

    // Waits until `count` commands have arrived.
    bool wait_for_commands(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, limit, [&] { return commands_.size() >= count; });
    }
    // True once the commands received satisfy `done`, false after `limit`.
    template <typename Done>
    bool wait_for_commands_where(Done done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, limit, [&] { return done(std::as_const(commands_)); });
    }

private:
    void run() {
        std::string pending;
        char buffer[512];
        const int fd = master_;
        while (!stop_ && !hung_up_) {
            if (!reading_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 5) <= 0 || (entry.revents & POLLIN) == 0) {
                // POLLHUP while no slave has the terminal open: wait for the back end.
                if (entry.revents & POLLHUP) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) continue;
            pending.append(buffer, static_cast<std::size_t>(n));
            for (auto end = pending.find('\r'); end != std::string::npos; end = pending.find('\r')) {
                const std::string command = pending.substr(0, end);
                pending.erase(0, end + 1);
                {
                    std::lock_guard lock(mutex_);
                    commands_.push_back(command);
                    command_times_.push_back(std::chrono::steady_clock::now());
                }
                arrived_.notify_all();
                const std::string answer = reply_(command);
                if (!answer.empty()) send(answer);
            }
        }
    }

    Reply reply_;
    int master_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> hung_up_{false};
    std::atomic<bool> reading_{true};
    std::thread thread_;
    std::mutex write_mutex_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> commands_;
    std::vector<std::chrono::steady_clock::time_point> command_times_;
};

}  // namespace narvo
