#include "xcp/reply_ledger.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "xcp/commands.hpp"

namespace narvo {

XcpReplyLedger::XcpReplyLedger(Clock::duration timeout, Clock::duration pending_bound)
    : timeout_(timeout), pending_bound_(pending_bound) {}

void XcpReplyLedger::set_bounds(Clock::duration timeout, Clock::duration pending_bound) {
    timeout_ = timeout;
    pending_bound_ = pending_bound;
}

void XcpReplyLedger::connect_sent() {
    owed_ = pended_owed_ = unanswered_in_session_ = 0;
    owed_size_ = 1;
    unanswered_.reset();
    clear_guards();
}

void XcpReplyLedger::reply_came() { slave_silent_ = synch_unanswered_ = false; }

void XcpReplyLedger::answered(Clock::time_point now, Clock::duration quiet) {
    if (quiet <= Clock::duration::zero()) return;
    quiet_ = quiet;
    quiet_until_ = now + quiet;
    quiet_limit_ = now + timeout_;
}

void XcpReplyLedger::given_up(std::size_t positive_size, bool pended, bool cut) {
    synch_needed_ = true;
    owed_size_ = owed_ == 0 ? positive_size : std::min(owed_size_, positive_size);
    ++owed_;
    ++unanswered_in_session_;
    if (pended) ++pended_owed_;
    if (!cut) slave_silent_ = true;
}

bool XcpReplyLedger::passed_over(std::span<const std::uint8_t> reply, Clock::time_point now) {
    // A copy of the answer, or another reply, inside the quiet: the quiet starts again.
    if (quiet_until_ && now <= *quiet_until_) quiet_until_ = std::min(now + quiet_, quiet_limit_);
    // A second master's short reply, say, answers no command given up.
    if (!reply.empty() && reply[0] == xcp_pid::kPositive && reply.size() < owed_size_) return false;
    if (unanswered_in_session_ > 0) --unanswered_in_session_;
    if (owed_ == 0) return false;
    --owed_;
    pended_owed_ = std::min(pended_owed_, owed_);
    if (owed_ == 0) owed_size_ = 1;
    // An answer awaited past the SYNCH's came: the SYNCH that follows is
    // answered once nothing announced pending is owed.
    if ((plain_until_ || pended_until_) && pended_owed_ == 0) {
        synch_needed_ = true;
        plain_until_.reset();
        pended_until_.reset();
    }
    return true;
}

void XcpReplyLedger::synch_sent() {
    unknown_passed_over_ = false;
    pended_taken_by_unknown_ = 0;
}

XcpReplyLedger::SynchReply XcpReplyLedger::synch_reply(std::span<const std::uint8_t> reply, bool slave_lacks_synch,
                                                       Clock::time_point now) {
    const bool negative = reply.size() >= 2 && reply[0] == xcp_pid::kNegative;
    if (negative && reply[1] == xcp_error::kCmdSynch) return SynchReply::Answer;
    // ERR_CMD_UNKNOWN answers the SYNCH of a slave without it, once no reply
    // is owed or the slave is known to lack SYNCH: a late refusal of the
    // command given up reads the same.
    if (negative && reply[1] == xcp_error::kCmdUnknown) {
        if (owed_ == 0 || slave_lacks_synch) return SynchReply::AnswerWithoutSynch;
        if (!unknown_passed_over_) {
            unknown_passed_over_ = true;
            const std::size_t pended = pended_owed_;
            (void)passed_over(reply, now);
            pended_taken_by_unknown_ = pended - pended_owed_;
            return SynchReply::PassedOver;
        }
    }
    // A reply after the ERR_CMD_UNKNOWN: that one answered an earlier command.
    pended_taken_by_unknown_ = 0;
    (void)passed_over(reply, now);
    return SynchReply::PassedOver;
}

void XcpReplyLedger::synch_answered(Clock::time_point now) {
    synch_needed_ = false;
    // The slave answers in order, but for the commands it is still at work
    // on, and an ECU may answer SYNCH on a path of its own while it
    // finishes a command given up: their answers are awaited a while yet.
    if (pended_owed_ > 0) pended_until_ = now + pending_bound_;
    if (owed_ > pended_owed_) plain_until_ = now + timeout_;
}

bool XcpReplyLedger::synch_ended_unanswered(bool past_deadline, bool cut) {
    if (past_deadline && !cut && unknown_passed_over_) {
        // Nothing followed the ERR_CMD_UNKNOWN: it was the SYNCH's answer, and
        // the reply owed never came. It answered no command announced pending: that answer is owed still.
        pended_owed_ += pended_taken_by_unknown_;
        owed_ = pended_owed_;
        synch_needed_ = slave_silent_ = false;
        return true;
    }
    synch_unanswered_ = past_deadline;
    // A slave that leaves the SYNCH unanswered owes no late reply: what it sends next answers a command to come.
    if (synch_unanswered_) owed_ = pended_owed_ = 0;
    return false;
}

void XcpReplyLedger::synch_asked() { synch_needed_ = true; }

void XcpReplyLedger::guards_checked(Clock::time_point now) {
    if (quiet_until_ && now >= *quiet_until_) quiet_until_.reset();
    if (plain_until_ && now >= *plain_until_) forget_plain_owed();
    if (pended_until_ && pended_owed_ > 0 && now >= *pended_until_ && !unanswered_) {
        unanswered_ = fmt::format("the ECU does not answer: a command it announced pending had no answer {} ms after it was given up",
                                  std::chrono::duration_cast<std::chrono::milliseconds>(pending_bound_).count());
    }
}

void XcpReplyLedger::owed_let_go() {
    owed_ = pended_owed_ = 0;
    owed_size_ = 1;
    plain_until_.reset();
    pended_until_.reset();
}

void XcpReplyLedger::sent_unawaited() { ++unanswered_in_session_; }

void XcpReplyLedger::session_ended(bool answered) {
    synch_needed_ = synch_unanswered_ = false;
    pended_owed_ = 0;
    unanswered_.reset();
    if (answered) owed_ = 0;
    if (owed_ == 0) owed_size_ = 1;
    clear_guards();
}

std::optional<XcpReplyLedger::Clock::time_point> XcpReplyLedger::next_command_waits_until(bool ending) const {
    if (answer_awaited(ending)) return pended_owed_ > 0 && pended_until_ ? pended_until_ : plain_until_;
    return quiet_until_;
}

bool XcpReplyLedger::answer_awaited(bool ending) const {
    if (ending || owed_ == 0 || unanswered_) return false;
    return (pended_owed_ > 0 && pended_until_) || plain_until_;
}

void XcpReplyLedger::forget_plain_owed() {
    plain_until_.reset();
    owed_ = pended_owed_;
    if (owed_ == 0) owed_size_ = 1;
}

void XcpReplyLedger::clear_guards() {
    plain_until_.reset();
    pended_until_.reset();
    quiet_until_.reset();
}

}  // namespace narvo
