#pragma once

// Multi-producer channels between threads. A channel has any number of
// senders (copyable) and one receiver (move-only). Disconnection is seen from
// both ends: receiving fails once every sender is gone and the queue is empty;
// sending fails once the receiver is gone.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace narvo {

enum class RecvStatus { Empty, Disconnected, Timeout };

namespace detail {

// A first-in, first-out queue in one vector: values taken from the front
// leave room that is reclaimed once the queue runs empty (or is mostly
// taken), so a steady stream reuses its memory instead of allocating.
template <typename T>
class FifoQueue {
public:
    [[nodiscard]] bool empty() const noexcept { return head_ == items_.size(); }
    [[nodiscard]] std::size_t size() const noexcept { return items_.size() - head_; }
    void push_back(T value) { items_.push_back(std::move(value)); }
    T& front() { return items_[head_]; }
    void pop_front() {
        ++head_;
        if (head_ == items_.size()) {
            clear();
        } else if (head_ >= 1024 && head_ * 2 >= items_.size()) {
            items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
    }
    void clear() {
        items_.clear();
        head_ = 0;
    }
    // Every queued value leaves for `out` (a vector the caller reuses: its
    // room becomes the queue's), in O(1): the values are at out[*first..].
    void take_all(std::vector<T>& out, std::size_t* first) {
        out.clear();
        out.swap(items_);
        *first = head_;
        head_ = 0;
    }

private:
    std::vector<T> items_;
    std::size_t head_ = 0;
};

template <typename T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable not_empty;
    std::condition_variable not_full;
    FifoQueue<T> queue;
    std::size_t capacity = 0;  // 0 = unbounded
    std::size_t senders = 0;
    bool receiver_alive = true;
    // Waiters are counted so a send or receive only signals when someone sleeps.
    std::size_t receivers_waiting = 0;
    std::size_t senders_waiting = 0;
};

}  // namespace detail

template <typename T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { detach(); }

    // Sends a value; waits while a bounded channel is full. Returns false when
    // the receiver is gone (the value is dropped).
    bool send(T value) const {
        if (!state_) return false;
        std::unique_lock lock(state_->mutex);
        if (state_->capacity != 0) {
            ++state_->senders_waiting;
            state_->not_full.wait(lock, [&] {
                return !state_->receiver_alive || state_->queue.size() < state_->capacity;
            });
            --state_->senders_waiting;
        }
        if (!state_->receiver_alive) return false;
        state_->queue.push_back(std::move(value));
        const bool wake = state_->receivers_waiting != 0;
        lock.unlock();
        if (wake) state_->not_empty.notify_one();
        return true;
    }

    // Sends without waiting; fails when full or disconnected.
    bool try_send(T value) const {
        if (!state_) return false;
        std::unique_lock lock(state_->mutex);
        if (!state_->receiver_alive) return false;
        if (state_->capacity != 0 && state_->queue.size() >= state_->capacity) return false;
        state_->queue.push_back(std::move(value));
        const bool wake = state_->receivers_waiting != 0;
        lock.unlock();
        if (wake) state_->not_empty.notify_one();
        return true;
    }

    [[nodiscard]] bool is_connected() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return state_->receiver_alive;
    }
    [[nodiscard]] bool valid() const noexcept { return state_ != nullptr; }
    // Drops this sender's connection early.
    void reset() {
        detach();
        state_.reset();
    }

private:
    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void detach() {
        if (!state_) return;
        std::unique_lock lock(state_->mutex);
        if (--state_->senders == 0) {
            lock.unlock();
            state_->not_empty.notify_all();
        }
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { close(); }

    // Waits for a value; empty when every sender is gone and nothing is queued.
    std::optional<T> recv() {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        ++state_->receivers_waiting;
        state_->not_empty.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        --state_->receivers_waiting;
        return pop_locked(lock);
    }

    // Takes a value if one is queued; otherwise says why not.
    std::optional<T> try_recv(RecvStatus* status = nullptr) {
        if (!state_) return set_status(status, RecvStatus::Disconnected);
        std::unique_lock lock(state_->mutex);
        if (state_->queue.empty()) {
            return set_status(status, state_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Empty);
        }
        return pop_locked(lock);
    }

    // Moves every queued value to the end of `out` under one lock and returns
    // how many; the status says why nothing came (Empty or Disconnected).
    // An empty std::vector<T> takes the queue's storage as it is, and the
    // queue goes on in the room `out` had.
    template <typename Container>
    std::size_t try_recv_all(Container& out, RecvStatus* status = nullptr) {
        if (!state_) {
            set_status(status, RecvStatus::Disconnected);
            return 0;
        }
        constexpr bool same_storage = std::is_same_v<Container, std::vector<T>>;
        std::vector<T> taken;
        std::size_t first = 0;
        bool wake = false;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->queue.empty()) {
                set_status(status, state_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Empty);
                return 0;
            }
            if constexpr (same_storage) {
                if (out.empty()) {
                    state_->queue.take_all(out, &first);
                } else {
                    state_->queue.take_all(taken, &first);
                }
            } else {
                state_->queue.take_all(taken, &first);
            }
            wake = state_->senders_waiting != 0;
        }
        if (wake) state_->not_full.notify_all();
        if constexpr (same_storage) {
            if (taken.empty() && first > 0) out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(first));
            if (taken.empty()) return out.size();
        }
        for (auto it = taken.begin() + static_cast<std::ptrdiff_t>(first); it != taken.end(); ++it) out.push_back(std::move(*it));
        return taken.size() - first;
    }

    template <typename Rep, typename Period>
    std::optional<T> recv_timeout(std::chrono::duration<Rep, Period> timeout, RecvStatus* status = nullptr) {
        if (!state_) return set_status(status, RecvStatus::Disconnected);
        std::unique_lock lock(state_->mutex);
        ++state_->receivers_waiting;
        const bool ready =
            state_->not_empty.wait_for(lock, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
        --state_->receivers_waiting;
        if (!ready) return set_status(status, RecvStatus::Timeout);
        if (state_->queue.empty()) return set_status(status, RecvStatus::Disconnected);
        return pop_locked(lock);
    }

    // True once every sender is gone (values may still be queued).
    [[nodiscard]] bool senders_gone() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->senders == 0;
    }
    [[nodiscard]] bool valid() const noexcept { return state_ != nullptr; }

    // Disconnects the receiving end; queued values are dropped and blocked senders wake.
    void close() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            state_->queue.clear();
        }
        state_->not_full.notify_all();
        state_.reset();
    }

private:
    static std::optional<T> set_status(RecvStatus* status, RecvStatus value) {
        if (status) *status = value;
        return std::nullopt;
    }
    std::optional<T> pop_locked(std::unique_lock<std::mutex>& lock) {
        if (state_->queue.empty()) return std::nullopt;
        std::optional<T> value(std::move(state_->queue.front()));
        state_->queue.pop_front();
        const bool wake = state_->senders_waiting != 0;
        lock.unlock();
        if (wake) state_->not_full.notify_one();
        return value;
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

// A channel whose send waits while `capacity` values are queued (capacity >= 1).
template <typename T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>();
    state->capacity = capacity == 0 ? 1 : capacity;
    return {Sender<T>(state), Receiver<T>(state)};
}

// State shared between threads behind one lock: access only through with().
template <typename T>
class Shared {
public:
    Shared() = default;
    explicit Shared(T value) : value_(std::move(value)) {}
    template <typename F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }
    template <typename F>
    decltype(auto) with(F&& f) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace narvo
