#pragma once

// A value behind a lock that remembers an abnormal end of its holder: when an
// exception leaves a scope that held the lock, the cell is marked broken.
// Each user of a cell decides whether it refuses a broken one or uses it all
// the same. The lock is a std::mutex unless the cell names another.

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace narvo {

template <typename T, typename Mutex = std::mutex>
class GuardedCell {
public:
    class Access {
    public:
        explicit Access(GuardedCell& cell)
            : cell_(cell), lock_(cell.mutex_), exceptions_on_entry_(std::uncaught_exceptions()) {}
        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;
        ~Access() {
            if (std::uncaught_exceptions() > exceptions_on_entry_) cell_.broken_.store(true);
        }
        [[nodiscard]] bool broken() const noexcept { return cell_.broken_.load(); }
        T& operator*() noexcept { return cell_.value_; }
        T* operator->() noexcept { return &cell_.value_; }

    private:
        GuardedCell& cell_;
        std::unique_lock<Mutex> lock_;
        int exceptions_on_entry_ = 0;
    };

    GuardedCell() = default;
    explicit GuardedCell(T value) : value_(std::move(value)) {}

    // Waits for the lock; the access says whether the cell is broken.
    Access lock() { return Access(*this); }
    [[nodiscard]] bool broken() const noexcept { return broken_.load(); }
    // Marks the cell broken, as an abnormal end of a holder does.
    void mark_broken() noexcept { broken_.store(true); }

private:
    Mutex mutex_;
    std::atomic<bool> broken_{false};
    T value_{};
};

}  // namespace narvo
