// What an XCP slave owes its master, driven by orders of events with no
// slave and no thread: answers given up that come before the SYNCH's answer,
// after it within their guards, or never; copies of an answer inside the
// quiet after it; the answers of an ended session.
#include "xcp/reply_ledger.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace narvo {
namespace {

using namespace std::chrono_literals;

// The three spans differ enough for an expected time to show which one applied. After a SYNCH
// answered at 30, 530 is the plain time-out and 2030 the pending bound; after an answer at 100,
// 105 is the quiet.
constexpr auto kTimeout = 500ms;
constexpr auto kPendingBound = 2000ms;
constexpr auto kQuiet = 5ms;

// Each value stands for one thing that happens on the bus or in the session, and the switch in the
// test turns it into the matching ledger calls. An unanswered SYNCH takes two events in the rows,
// GivenUp for its own missing answer and then SynchTimedOut.
enum class Op : std::uint8_t {
    GivenUp,            // the command in flight timed out
    GivenUpPended,      // ... after the ECU announced it pending
    SynchSent,
    SynchAnswer,        // ERR_CMD_SYNCH
    SynchUnknown,       // ERR_CMD_UNKNOWN during the SYNCH's wait
    SynchTimedOut,      // the SYNCH's own wait given up, past its deadline
    SynchLate,          // a positive reply during the SYNCH's wait
    Late,               // a positive reply of `size` bytes no command takes
    AnsweredInTune,     // the command's own answer, the quiet after it asked
    AnsweredElsewhere,  // the command's own answer outside a tune
    Check,              // the time is `at`
    LetGo,              // a DAQ stop or DISCONNECT follows
    DisconnectAnswered,
    DisconnectUnanswered,
    DisconnectUnawaited,  // sent to a slave that left the SYNCH unanswered
    Connect,
};

// The time reaches the ledger only for events whose call takes one; for GivenUp, SynchSent and the
// session events it merely shows the order. The size counts for commands given up and for positive
// replies, where it is the length of the answer in bytes.
struct Event {
    Op op;
    int at_ms = 0;
    std::size_t size = 1;
};

// One order of events and the state the ledger must be in after the last of them. The members with
// defaults come last, so that most rows can stop after the count of unanswered commands.
struct Row {
    const char* name;
    std::vector<Event> events;
    // Answers still actively awaited. It can be lower than unanswered_in_session, because an
    // answer no longer awaited may keep its place.
    std::size_t owed;
    bool synch_needed;
    std::optional<int> next_waits_until_ms;  // for a command that does not end the session's work
    // Places kept for answers that may still arrive. A late reply takes such a place and is passed
    // over without asking for another SYNCH.
    std::size_t unanswered_in_session;
    bool session_fails = false;
    // Compared only when a row sets it, so a row that leaves it empty makes no claim about how the
    // SYNCH's replies were judged.
    std::optional<XcpReplyLedger::SynchReply> last_synch_reply = std::nullopt;
    bool unknown_was_the_answer = false;
};

// An answer in a tune, then a copy every 4 ms, each inside the quiet the one before started.
std::vector<Event> copies_without_end() {
    // Copies arrive at 104, 108 and so on up to 600. Each would push the quiet 5 ms on, the last
    // one to 605, but the row expects 600, which is the answer at 100 plus the time-out of 500.
    // Without that cap a slave repeating itself could hold up the next command for good.
    std::vector<Event> events = {{Op::AnsweredInTune, 100}};
    for (int at = 104; at <= 600; at += 4) events.push_back({Op::Late, at});
    return events;
}

// In XCP a reply starting with 0xFE is an error packet, and its second byte is the code: 0x00 for
// ERR_CMD_SYNCH, the regular answer to a SYNCH, and 0x20 for ERR_CMD_UNKNOWN. Positive replies
// start with 0xFF, which is what the late replies below are filled with.
const std::vector<std::uint8_t> kSynchAnswer = {0xFE, 0x00};
const std::vector<std::uint8_t> kUnknown = {0xFE, 0x20};

TEST(XcpReplyLedger, EveryOrderOfEventsLeavesWhatIsOwedAndForHowLong) {
    using enum Op;
    using R = XcpReplyLedger::SynchReply;
    // Guards start when the SYNCH is answered, not when the command was given up. In the row with
    // two answers owed, that is at 530: the plain guard ends at 1030 and the pended one at 2530.
    // The check at 1030 drops the first, leaving one answer owed but two places kept. The rows
    // around 530 fix the boundary: a check at 529 still awaits the answer, a check at 530 ends the
    // wait, and a reply at 530 with no check before it still counts as inside the guard.
    const std::vector<Row> rows = {
        // A command given up plainly (no EV_CMD_PENDING).
        {"given up, answered before the SYNCH's answer", {{GivenUp}, {SynchSent, 10}, {Late, 20}, {SynchAnswer, 30}}, 0, false,
         std::nullopt, 0},
        {"given up, the SYNCH answered first: the answer is awaited for a time-out more",
         {{GivenUp}, {SynchSent, 10}, {SynchAnswer, 30}}, 1, false, 530, 1},
        {"given up, the SYNCH answered first, the answer inside the guard: passed over, a SYNCH again",
         {{GivenUp}, {SynchSent, 10}, {SynchAnswer, 30}, {Late, 400}}, 0, true, std::nullopt, 0},
        {"given up, the SYNCH answered first, no answer within the guard: no longer awaited, its place kept",
         {{GivenUp}, {SynchSent, 10}, {SynchAnswer, 30}, {Check, 530}}, 0, false, std::nullopt, 1},
        {"given up, the SYNCH answered first, checked inside the guard: still awaited",
         {{GivenUp}, {SynchSent, 10}, {SynchAnswer, 30}, {Check, 529}}, 1, false, 530, 1},
        {"given up, the SYNCH answered first, the answer at the guard's last instant: passed over, a SYNCH again",
         {{GivenUp}, {SynchSent, 10}, {SynchAnswer, 30}, {Late, 530}}, 0, true, std::nullopt, 0},
        {"given up, the SYNCH answered first, the answer after the guard: passed over on its kept place, no SYNCH",
         {{GivenUp}, {SynchSent, 10}, {SynchAnswer, 30}, {Check, 530}, {Late, 600}}, 0, false, std::nullopt, 0},
        {"given up, the SYNCH answered first, the answer and a copy inside the guard: both passed over",
         {{GivenUp}, {SynchSent, 10}, {SynchAnswer, 30}, {Late, 400}, {Late, 401}}, 0, true, std::nullopt, 0},
        {"given up, answered before the SYNCH leaves", {{GivenUp}, {Late, 100}, {SynchSent, 110}, {SynchAnswer, 120}}, 0, false,
         std::nullopt, 0},
        {"given up twice, one answered before the SYNCH's answer, the other after",
         {{GivenUp}, {SynchSent, 10}, {GivenUp, 510}, {SynchSent, 520}, {Late, 530}, {SynchAnswer, 540}, {Late, 600}}, 0, true,
         std::nullopt, 0},
        {"given up, the SYNCH's answer with nothing owed before a DAQ stop", {{GivenUp}, {SynchSent, 10}, {SynchAnswer, 30}, {LetGo, 30}},
         0, false, std::nullopt, 1},
        // A command the ECU announced pending.
        {"announced pending, the SYNCH answered first: awaited up to the pending bound",
         {{GivenUpPended}, {SynchSent, 10}, {SynchAnswer, 30}}, 1, false, 2030, 1},
        {"announced pending, its answer comes after the SYNCH's", {{GivenUpPended}, {SynchSent, 10}, {SynchAnswer, 30}, {Late, 1500}}, 0,
         true, std::nullopt, 0},
        {"announced pending, never answered: the session fails", {{GivenUpPended}, {SynchSent, 10}, {SynchAnswer, 30}, {Check, 2030}},
         1, false, std::nullopt, 1, true},
        {"two answers owed, the second announced pending: the plain guard ends first, the pended answer is awaited on",
         {{GivenUp}, {SynchSent, 10}, {GivenUpPended, 510}, {SynchSent, 520}, {SynchAnswer, 530}, {Check, 1030}}, 1, false, 2530, 2},
        // SYNCH of a slave without it, and a SYNCH unanswered.
        {"ERR_CMD_UNKNOWN with nothing owed answers the SYNCH", {{SynchSent}, {SynchUnknown, 5}}, 0, false, std::nullopt, 0, false,
         R::AnswerWithoutSynch},
        {"ERR_CMD_UNKNOWN while an answer is owed is passed over", {{GivenUp}, {SynchSent, 10}, {SynchUnknown, 20}}, 0, true,
         std::nullopt, 0, false, R::PassedOver},
        {"ERR_CMD_UNKNOWN and nothing after it: it was the SYNCH's answer",
         {{GivenUp}, {SynchSent, 10}, {SynchUnknown, 20}, {GivenUp, 510}, {SynchTimedOut, 510}}, 0, false, std::nullopt, 1, false,
         std::nullopt, true},
        {"ERR_CMD_UNKNOWN did not answer a command announced pending: that answer is owed still",
         {{GivenUpPended}, {SynchSent, 10}, {SynchUnknown, 20}, {GivenUp, 510}, {SynchTimedOut, 510}}, 1, false, std::nullopt, 1,
         false, std::nullopt, true},
        {"the SYNCH unanswered: nothing owed, the places kept", {{GivenUp}, {SynchSent, 10}, {GivenUp, 510}, {SynchTimedOut, 510}}, 0,
         true, std::nullopt, 2},
        // The quiet after an answer inside a tune.
        {"an answer in a tune: the next command waits for the quiet", {{AnsweredInTune, 100}}, 0, false, 105, 0},
        {"an answer outside a tune: the next command goes at once", {{AnsweredElsewhere, 100}}, 0, false, std::nullopt, 0},
        {"a copy inside the quiet: the quiet starts again", {{AnsweredInTune, 100}, {Late, 103}}, 0, false, 108, 0},
        {"a copy after the quiet ended starts no quiet", {{AnsweredInTune, 100}, {Check, 105}, {Late, 106}}, 0, false, std::nullopt, 0},
        {"copies without end: the quiet ends a time-out after the answer", copies_without_end(), 0, false, 600, 0},
        {"the quiet checked at its end is over", {{AnsweredInTune, 100}, {Check, 105}}, 0, false, std::nullopt, 0},
        {"a second answer inside the quiet: its own quiet follows", {{AnsweredInTune, 100}, {AnsweredInTune, 103}}, 0, false, 108, 0},
        {"a copy during the SYNCH's wait inside the quiet starts it again",
         {{AnsweredInTune, 100}, {SynchSent, 101}, {SynchLate, 103}, {SynchAnswer, 104}}, 0, false, 108, 0},
        {"a command given up inside the quiet: a SYNCH goes once the quiet is over", {{AnsweredInTune, 100}, {GivenUp, 102}}, 1, true,
         105, 1},
        {"the session's end ends the quiet", {{AnsweredInTune, 100}, {DisconnectAnswered, 101}}, 0, false, std::nullopt, 0},
        {"a Connect ends the quiet", {{AnsweredInTune, 100}, {Connect, 101}}, 0, false, std::nullopt, 0},
        {"a copy inside the quiet after an answer owed", {{GivenUp}, {SynchSent, 10}, {SynchAnswer, 30}, {AnsweredInTune, 40}, {Late, 42}},
         0, true, 47, 0},
        // The answers of an ended session.
        {"a DAQ stop given up, the DISCONNECT answered: the stop's answer keeps its place",
         {{GivenUp}, {SynchSent, 10}, {SynchAnswer, 30}, {LetGo, 30}, {DisconnectAnswered, 40}}, 0, false, std::nullopt, 1},
        {"a DAQ stop given up, its answer after the SYNCH's and before the DISCONNECT's: passed over on its place",
         {{GivenUp}, {SynchSent, 10}, {SynchAnswer, 30}, {LetGo, 30}, {Late, 100}, {DisconnectAnswered, 110}}, 0, false, std::nullopt, 0},
        {"a DAQ stop given up, the DISCONNECT answered, the stop's answer comes: its place is taken",
         {{GivenUp}, {SynchSent, 10}, {SynchAnswer, 30}, {LetGo, 30}, {DisconnectAnswered, 40}, {Late, 700}}, 0, false, std::nullopt, 0},
        {"a DAQ stop given up, its answer taken before the end", {{GivenUp}, {Late, 700}, {SynchSent, 710}, {SynchAnswer, 720},
                                                                   {DisconnectAnswered, 730}},
         0, false, std::nullopt, 0},
        {"the DISCONNECT unanswered: its own answer keeps a place too",
         {{GivenUp}, {SynchSent, 10}, {SynchAnswer, 30}, {LetGo, 30}, {GivenUp, 530}, {DisconnectUnanswered, 530}}, 1, false,
         std::nullopt, 2},
        {"a DAQ stop given up, the SYNCH unanswered, the DISCONNECT sent unawaited: a place for each of their answers",
         {{GivenUp}, {SynchSent, 510}, {GivenUp, 1010}, {SynchTimedOut, 1010}, {DisconnectUnawaited, 1010}}, 0, false, std::nullopt, 3},
        {"a second master's short reply takes no place of an UPLOAD's answer",
         {{GivenUp, 0, 5}, {Late, 100, 2}}, 1, true, std::nullopt, 1},
        {"a Connect starts afresh", {{GivenUpPended}, {SynchSent, 10}, {SynchAnswer, 30}, {DisconnectAnswered, 40}, {Connect, 50}}, 0,
         false, std::nullopt, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh ledger, so no owed answer or quiet carries over from the row
        // before.
        XcpReplyLedger ledger(kTimeout, kPendingBound);
        // Time is counted from a fixed origin and no clock is read, so the rows give the same
        // result however slowly the test runs.
        const XcpReplyLedger::Clock::time_point t0{};
        const auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
        std::optional<XcpReplyLedger::SynchReply> last_synch_reply;
        bool unknown_was_the_answer = false;
        for (const Event& e : row.events) {
            switch (e.op) {
                // The size tells the ledger how long the missing answer would be. In the row with
                // the second master, an answer of 5 bytes is owed and a reply of 2 bytes arrives,
                // and the answer stays owed.
                case GivenUp: ledger.given_up(e.size, false, false); break;
                case GivenUpPended: ledger.given_up(e.size, true, false); break;
                case SynchSent: ledger.synch_sent(); break;
                case SynchAnswer:
                    // The reply is judged first and the SYNCH closed afterwards, at the same time
                    // value, from which the guards for answers still owed are counted.
                    last_synch_reply = ledger.synch_reply(kSynchAnswer, false, at(e.at_ms));
                    ledger.synch_answered(at(e.at_ms));
                    break;
                case SynchUnknown:
                    last_synch_reply = ledger.synch_reply(kUnknown, false, at(e.at_ms));
                    // While an answer is owed, ERR_CMD_UNKNOWN may belong to the command given up
                    // rather than to the SYNCH. It is then passed over and the SYNCH stays open,
                    // so synch_answered must not be called. With nothing owed it can only answer
                    // the SYNCH, and the result is AnswerWithoutSynch.
                    if (last_synch_reply != XcpReplyLedger::SynchReply::PassedOver) ledger.synch_answered(at(e.at_ms));
                    break;
                // The result tells whether an ERR_CMD_UNKNOWN passed over earlier was the SYNCH's
                // answer after all, since nothing else came. The rows then expect synch_needed to
                // be false, whereas a SYNCH left without any reply leaves it true.
                case SynchTimedOut: unknown_was_the_answer = ledger.synch_ended_unanswered(true, false); break;
                // A positive reply is judged by synch_reply while the SYNCH is waiting, but the
                // SYNCH is not closed, because such a reply cannot be its answer. Inside a quiet
                // it still counts as a copy: the one at 103 moves the end to 108.
                case SynchLate: last_synch_reply = ledger.synch_reply(std::vector<std::uint8_t>(e.size, 0xFF), false, at(e.at_ms)); break;
                // The return value is dropped on purpose; the rows judge a passed-over reply by
                // the state it leaves behind.
                case Late: (void)ledger.passed_over(std::vector<std::uint8_t>(e.size, 0xFF), at(e.at_ms)); break;
                case AnsweredInTune:
                    ledger.reply_came();
                    // Passing a quiet makes the next command wait: an answer at 100 gives 105. A
                    // second answer at 103 starts its own quiet and gives 108.
                    ledger.answered(at(e.at_ms), kQuiet);
                    break;
                case AnsweredElsewhere:
                    ledger.reply_came();
                    // With no quiet passed, the next command may go at once, as the row for an
                    // answer outside a tune expects.
                    ledger.answered(at(e.at_ms));
                    break;
                // The passing of time is an event of its own here. Checking at 105 ends a quiet
                // begun at 100, so a copy at 106 starts no new one.
                case Check: ledger.guards_checked(at(e.at_ms)); break;
                // Stops the waiting but keeps the places: after a SYNCH answered at 30 and a
                // LetGo, nothing is owed, yet one command still counts as unanswered.
                case LetGo: ledger.owed_let_go(); break;
                // Ends any quiet but leaves the places kept, so an answer from the ended session
                // that comes at 700 still finds its place.
                case DisconnectAnswered: ledger.session_ended(true); break;
                case DisconnectUnanswered: ledger.session_ended(false); break;
                case DisconnectUnawaited:
                    // The DISCONNECT needs a place before the session is ended, since its answer
                    // may still come. Together with the command given up and the SYNCH this makes
                    // the three places that row expects.
                    ledger.sent_unawaited();
                    ledger.session_ended(false);
                    break;
                // A Connect clears everything, including an answer announced pending and a running
                // quiet, so its rows end with zero owed and no wait.
                case Connect: ledger.connect_sent(); break;
            }
        }
        EXPECT_EQ(ledger.owed(), row.owed);
        EXPECT_EQ(ledger.synch_needed(), row.synch_needed);
        // The false says that the next command does not end the session's work, so both owed
        // answers and the quiet can hold it back.
        const auto waits = ledger.next_command_waits_until(false);
        // Presence is compared before the values, so a missing or unexpected wait is reported as
        // such, and the time is read only when both sides have one.
        EXPECT_EQ(waits.has_value(), row.next_waits_until_ms.has_value());
        if (waits && row.next_waits_until_ms) {
            EXPECT_EQ(*waits, at(*row.next_waits_until_ms));
        }
        EXPECT_EQ(ledger.unanswered_in_session(), row.unanswered_in_session);
        // The ledger gives a text here only once the session has failed, which in these rows takes
        // an answer announced pending and a check at the end of its bound. A plain command without
        // an answer never gets that far.
        EXPECT_EQ(ledger.unanswered().has_value(), row.session_fails);
        if (row.session_fails) {
            EXPECT_EQ(*ledger.unanswered(),
                      "the ECU does not answer: a command it announced pending had no answer 2000 ms after it was given up");
        }
        if (row.last_synch_reply) {
            EXPECT_EQ(last_synch_reply, row.last_synch_reply);
        }
        // Checked for every row, so rows that leave the default also assert that no
        // ERR_CMD_UNKNOWN was taken for the SYNCH's answer after the fact.
        EXPECT_EQ(unknown_was_the_answer, row.unknown_was_the_answer);
        // Nothing owed is awaited before a command that ends the session's work; the quiet still is.
        EXPECT_FALSE(ledger.answer_awaited(true));
    }
}

}  // namespace
}  // namespace narvo
