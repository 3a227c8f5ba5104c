/*
 * Splits an update's steps and processor time among scripts and answers, before a block starts,
 * whether it may. share() fills the balances, may_run() tests them along with the update's own
 * totals, and charge() and end_stretch() subtract what was used. Time is the gap between two clock
 * readings, so a stretch must open with update_has_room(), which takes the first one. Balances are
 * looked up by place and realigned by identity when the list no longer matches.
 */
#include "script/schedule.hpp"

#include <algorithm>
#include <unordered_map>

#include "script/budget.hpp"

namespace narvo {

namespace {

// The shares kept by identity over a list that may have moved.
std::vector<ScriptShare> shares_for(const std::vector<ScriptItem>& scripts, std::vector<ScriptShare> old) {
    std::unordered_map<std::uint64_t, ScriptShare> by_script;
    for (const ScriptShare& share : old) by_script.emplace(share.script, share);
    std::vector<ScriptShare> shares(scripts.size());
    for (std::size_t place = 0; place < scripts.size(); ++place) {
        const std::uint64_t identity = scripts[place].identity;
        // A script without an old share keeps zero balances, which may_run() refuses until share()
        // fills them.
        if (const auto found = by_script.find(identity); found != by_script.end()) shares[place] = found->second;
        shares[place].script = identity;
    }
    return shares;
}

bool shares_match(const std::vector<ScriptShare>& shares, const std::vector<ScriptItem>& scripts) {
    return shares.size() == scripts.size() &&
           std::ranges::equal(shares, scripts, {}, &ScriptShare::script, &ScriptItem::identity);
}

}  // namespace

void ScriptSchedule::begin_update() {
    update_steps_used = 0;
    update_time_used = {};
    counting = false;
    update_out_of_time = false;
}

void ScriptSchedule::start_counting() {
    counting = true;
    last_reading = clock();
    next_clock_check = update_steps_used + kScriptStepsPerClockCheck;
}

void ScriptSchedule::end_stretch() {
    if (!counting) return;
    spend(running, clock());
    counting = false;
}

void ScriptSchedule::spend(std::size_t place, std::chrono::nanoseconds now) {
    // A reading no later than the last one, such as the zero charge() may be given, adds nothing
    // and leaves last_reading as it is.
    if (now <= last_reading) return;
    const std::chrono::nanoseconds spent = now - last_reading;
    if (place < shares.size()) shares[place].time_ns -= spent.count();
    last_reading = now;
    update_time_used += spent;
    update_out_of_time = update_out_of_time || update_time_used >= kScriptProcessorTimeBudget;
}

void ScriptSchedule::share(const std::vector<ScriptItem>& scripts, std::uint64_t total_steps,
                           std::chrono::nanoseconds total_time, bool fresh) {
    if (!shares_match(shares, scripts)) shares = shares_for(scripts, std::move(shares));
    for (std::size_t place = 0; place < scripts.size(); ++place) {
        shares[place].sharing = scripts[place].active;
        shares[place].start_due = false;
    }
    for (const ScriptDueBlocks& blocks : due) {
        const auto place = place_of(scripts, blocks.script);
        if (!place) continue;
        shares[*place].sharing = true;
        shares[*place].start_due = shares[*place].start_due || blocks.start;
    }
    // At least 1 keeps the divisions below defined; with no script sharing, count is 1 too, so the
    // balances are then set afresh.
    const std::int64_t count = std::max<std::int64_t>(1, std::ranges::count(shares, true, &ScriptShare::sharing));
    // A script alone has no one to owe: each update gives it the whole.
    fresh = fresh || count == 1;
    const std::int64_t steps = static_cast<std::int64_t>(total_steps) / count;
    const std::int64_t time = total_time.count() / count;
    // Scripts that are not sharing pay off their debts here too. With a share of 100,000 steps, a
    // balance of -30,000 becomes 70,000, one of -250,000 becomes -150,000 and still bars the
    // script, and one of 40,000 stops at 100,000.
    for (ScriptShare& share : shares) {
        share.steps = fresh ? steps : std::min(steps, share.steps + steps);
        share.time_ns = fresh ? time : std::min(time, share.time_ns + time);
    }
}

// Not a plain query: the first call of a stretch reads the clock, and later calls read it again
// once enough steps have passed, charging the running script.
bool ScriptSchedule::update_has_room() {
    if (update_out_of_room()) return false;
    if (!counting) {
        start_counting();
    } else if (update_steps_used >= next_clock_check) {
        next_clock_check = update_steps_used + kScriptStepsPerClockCheck;
        spend(running, clock());
    }
    return !update_out_of_time;
}

bool ScriptSchedule::may_run(const std::vector<ScriptItem>& scripts, std::size_t place) {
    if (place >= shares.size() || shares[place].script != scripts[place].identity) {
        // If the list changed, the shares are realigned but this call still refuses, even for a
        // script with a balance left; a later call can let it run.
        if (shares_match(shares, scripts)) return false;
        shares = shares_for(scripts, std::move(shares));
        return false;
    }
    const ScriptShare& share = shares[place];
    return share.steps > 0 && share.time_ns > 0 && update_has_room();
}

bool ScriptSchedule::may_see_frame(const std::vector<ScriptItem>& scripts, std::size_t place) {
    return may_run(scripts, place) && !shares[place].start_due;
}

void ScriptSchedule::enter(std::size_t place) { running = place; }

void ScriptSchedule::charge(std::size_t place, std::uint64_t steps, std::chrono::nanoseconds reading) {
    // The cap of 5,000,000 steps (20 * 250,000) keeps the cast to a signed number in range and
    // bounds the debt one call can add.
    if (place < shares.size()) shares[place].steps -= static_cast<std::int64_t>(std::min<std::uint64_t>(steps, kScriptStopStepBudget));
    if (counting) spend(place, reading);
}

// Counts from the last reading, not from the present moment, so time gone by since then shortens
// what the block gets.
std::chrono::nanoseconds ScriptSchedule::block_deadline() const { return last_reading + kScriptProcessorTimeBudget; }

void ScriptSchedule::skip_frame(std::size_t place) {
    if (place < shares.size()) shares[place].skipped = true;
}

std::string ScriptSchedule::take_skipping_names(const std::vector<ScriptItem>& scripts) {
    std::string names;
    for (std::size_t place = 0; place < shares.size() && place < scripts.size(); ++place) {
        if (!shares[place].skipped) continue;
        shares[place].skipped = false;
        if (!names.empty()) names += ", ";
        names += scripts[place].name;
    }
    return names;
}

std::optional<std::size_t> ScriptSchedule::place_of(const std::vector<ScriptItem>& scripts, std::uint64_t identity) {
    const auto found = std::ranges::find(scripts, identity, &ScriptItem::identity);
    if (found == scripts.end()) return std::nullopt;
    return static_cast<std::size_t>(found - scripts.begin());
}

void ScriptSchedule::drop_stale(const std::vector<ScriptItem>& scripts, bool measurement_began) {
    std::erase_if(due, [&](const ScriptDueBlocks& blocks) {
        if (place_of(scripts, blocks.script) && !(measurement_began && blocks.after_close)) return false;
        // With 5 blocks and next at 2, 3 count as dropped; the min gives 0 instead of an unsigned
        // wrap should next exceed count.
        dropped_blocks += blocks.count - std::min(blocks.count, blocks.next);
        return true;
    });
}

bool ScriptSchedule::after_close_due() const { return std::ranges::any_of(due, &ScriptDueBlocks::after_close); }

}  // namespace narvo
