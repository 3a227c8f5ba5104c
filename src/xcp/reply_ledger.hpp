#pragma once

// What an XCP slave still owes its master, and for how long: the answers of
// commands given up (those the ECU announced pending apart, as it is still
// at work on them), whether a SYNCH must go before the next command, and the
// quiet the response identifier must keep before the next command may leave.
// Its inputs are the events of one session's exchange, each with the time it
// happened; it holds no clock and no thread, so that a table of event orders
// drives it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace narvo {

class XcpReplyLedger {
public:
    using Clock = std::chrono::steady_clock;

    // `timeout`: a command's time-out, for which an answer given up plainly
    // is still awaited past the SYNCH's answer; `pending_bound`: how long the
    // answer of a command the ECU announced pending is awaited past it.
    XcpReplyLedger(Clock::duration timeout, Clock::duration pending_bound);
    void set_bounds(Clock::duration timeout, Clock::duration pending_bound);

    // --- events
    // CONNECT starts afresh: nothing owed before it is awaited.
    void connect_sent();
    // A reply came in a command's wait (its answer or one passed over): the slave is heard.
    void reply_came();
    // The command in flight got its own answer at `now`; after it the
    // response identifier must stay quiet for `quiet` before the next
    // command leaves (zero: the next may go at once).
    void answered(Clock::time_point now, Clock::duration quiet = Clock::duration::zero());
    // The command in flight was given up: timed out, or its wait was cut
    // short (`cut`); `pended`: the ECU had announced it pending;
    // `positive_size`: the shortest positive answer it can have.
    void given_up(std::size_t positive_size, bool pended, bool cut);
    // A reply no command takes came at `now`. Whether it was one owed.
    bool passed_over(std::span<const std::uint8_t> reply, Clock::time_point now);
    // A SYNCH leaves: the replies before its answer are passed over.
    void synch_sent();
    // What a reply during the SYNCH's wait is: its answer, the answer of a
    // slave without SYNCH (ERR_CMD_UNKNOWN), or a reply passed over.
    enum class SynchReply : std::uint8_t { Answer, AnswerWithoutSynch, PassedOver };
    SynchReply synch_reply(std::span<const std::uint8_t> reply, bool slave_lacks_synch, Clock::time_point now);
    // The SYNCH's answer came at `now`: the answers still owed are awaited
    // for their guards from here.
    void synch_answered(Clock::time_point now);
    // The SYNCH's wait ended with no answer, `past_deadline` or not, `cut`
    // short or not. True when an ERR_CMD_UNKNOWN it passed over, with
    // nothing after it, was its answer after all: a slave without SYNCH.
    bool synch_ended_unanswered(bool past_deadline, bool cut);
    // A read-back disagreed: a SYNCH goes before the next command.
    void synch_asked();
    // The time is `now`: a guard that is over ends. An answer given up
    // plainly is no longer awaited; one announced pending that has not come
    // fails the session.
    void guards_checked(Clock::time_point now);
    // The answers owed are let go unawaited, as before DISCONNECT or a DAQ
    // stop, after which the session sends nothing more.
    void owed_let_go();
    // A command that ends the session's work went to a slave that left the
    // SYNCH unanswered, its answer not awaited: should the slave answer
    // after all, that answer is the session's too.
    void sent_unawaited();
    // DISCONNECT was sent (`answered` or not): its session's waits end.
    void session_ended(bool answered);

    // --- questions
    [[nodiscard]] bool synch_needed() const { return synch_needed_; }
    [[nodiscard]] bool synch_unanswered() const { return synch_unanswered_; }
    // The last command timed out and no reply came since.
    [[nodiscard]] bool slave_silent() const { return slave_silent_; }
    // Replies owed to commands given up, for the tap's reserved places.
    [[nodiscard]] std::size_t owed() const { return owed_; }
    // Of those, the commands the ECU announced pending.
    [[nodiscard]] std::size_t pended_owed() const { return pended_owed_; }
    // Every command of the session given up whose answer has not come, those
    // no longer awaited among them: the places its answers may still take.
    [[nodiscard]] std::size_t unanswered_in_session() const { return unanswered_in_session_; }
    // Until when the next command waits: for an answer owed past the
    // SYNCH's (not before a command that ends the session's work,
    // `ending`), or for the quiet after an answer. None: it may leave now.
    [[nodiscard]] std::optional<Clock::time_point> next_command_waits_until(bool ending) const;
    // Whether an answer owed past the SYNCH's holds the next command back.
    [[nodiscard]] bool answer_awaited(bool ending) const;
    // The answer of a command announced pending never came: why the session fails.
    [[nodiscard]] const std::optional<std::string>& unanswered() const { return unanswered_; }

private:
    void forget_plain_owed();
    void clear_guards();

    Clock::duration timeout_;
    Clock::duration pending_bound_;
    std::size_t owed_ = 0;
    std::size_t pended_owed_ = 0;
    std::size_t owed_size_ = 1;  // the shortest positive answer of the commands owed
    std::size_t unanswered_in_session_ = 0;
    bool synch_needed_ = false;
    bool synch_unanswered_ = false;
    bool slave_silent_ = false;
    // Past the SYNCH's answer: until when an answer given up plainly, and one
    // announced pending, is awaited.
    std::optional<Clock::time_point> plain_until_;
    std::optional<Clock::time_point> pended_until_;
    // The quiet after an answer: until when, how long each reply inside it
    // pushes it on, and the latest it may be pushed to.
    std::optional<Clock::time_point> quiet_until_;
    Clock::duration quiet_{};
    Clock::time_point quiet_limit_{};
    // The SYNCH's wait: an ERR_CMD_UNKNOWN was passed over as a late
    // refusal, and what passing it over took from the pended answers owed.
    bool unknown_passed_over_ = false;
    std::size_t pended_taken_by_unknown_ = 0;
    std::optional<std::string> unanswered_;
};

}  // namespace narvo
