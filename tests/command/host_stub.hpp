#pragma once

// A command host over plain data for the command tests: frames, DBCs,
// statistics and selected signals set by the test; applied outcomes recorded.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command/host.hpp"
#include "dbc/sample_dbc.hpp"

namespace narvo::test_support {

// Bus 1: EngineData 0x1A0 (EngineSpeed rpm, GearState with states, VehicleSpeed)
// and WheelData 0x200 (WheelSpeed, big-endian Pressure); bus 2: Body 0x300.
inline constexpr std::string_view kCommandDbcBus1 = R"(VERSION ""

NS_ :

BS_:

BU_: ECU

BO_ 416 EngineData: 8 ECU
 SG_ EngineSpeed : 0|16@1+ (1,0) [0|65535] "rpm" Vector__XXX
 SG_ GearState : 16|8@1+ (1,0) [0|3] "" Vector__XXX
 SG_ VehicleSpeed : 24|8@1+ (0.5,0) [0|127.5] "km/h" Vector__XXX

BO_ 512 WheelData: 8 ECU
 SG_ WheelSpeed : 0|8@1+ (1,0) [0|255] "km/h" Vector__XXX
 SG_ Pressure : 15|12@0+ (0.1,0) [0|409.5] "bar" Vector__XXX

VAL_ 416 GearState 0 "Park" 1 "Drive" 2 "Reverse" ;
)";

inline constexpr std::string_view kCommandDbcBus2 = R"(VERSION ""

NS_ :

BS_:

BU_: ECU

BO_ 768 Body: 2 ECU
 SG_ DoorState : 0|1@1+ (1,0) [0|1] "" Vector__XXX
 SG_ WarningLevel : 1|2@1+ (1,0) [0|3] "" Vector__XXX

VAL_ 768 DoorState 0 "Closed" 1 "Open" ;
)";

inline CanFrame frame_at(std::uint64_t time_us, std::uint32_t id, std::vector<std::uint8_t> data, BusNumber bus = 1,
                         bool rx = true, bool error = false) {
    CanFrame frame = new_can_frame(id, data, bus);
    frame.timestamp_us = time_us;
    frame.is_rx = rx;
    frame.is_error = error;
    return frame;
}

class StubHost : public CommandHost {
public:
    FrameList frames;
    DbcDatabaseMap dbcs;
    SignalStatsMap stats;
    std::vector<SignalKey> selected;
    SeenMessageSet seen;
    std::uint64_t error_frames = 0;
    bool logging = false;
    bool redact = false;
    ProjectFacts facts;
    std::vector<CommandOutcome> applied;
    std::deque<OutcomeReport> reports;              // what the next applied requests report, in order
    std::optional<std::string> refusal;            // then: every applied request refused with this text
    std::optional<std::string> notice;              // left by the next applied outcome
    int contexts_built = 0;

    void load_default_dbcs() {
        dbcs[1] = std::make_shared<const DbcDatabase>(database_from_text(kCommandDbcBus1));
        dbcs[2] = std::make_shared<const DbcDatabase>(database_from_text(kCommandDbcBus2));
    }
    void add(CanFrame frame) {
        seen.insert({frame.bus, frame.id & 0x1FFFFFFFU});
        frames.push_back(std::move(frame));
    }

    CommandContext command_context() override {
        ++contexts_built;
        return CommandContext{frames, dbcs, stats, selected, seen, FrameFigures{frames.size(), error_frames}, logging};
    }
    ProjectFacts project_facts() override { return facts; }
    bool redact_frame_data() override { return redact; }
    OutcomeReport apply_outcome(const CommandOutcome& outcome) override {
        applied.push_back(outcome);
        const bool request = std::holds_alternative<outcome::FileRequested>(outcome) ||
                             std::holds_alternative<outcome::ActionRequested>(outcome);
        if (!request) return {};
        if (!reports.empty()) {
            OutcomeReport report = std::move(reports.front());
            reports.pop_front();
            return report;
        }
        if (refusal) return OutcomeReport{false, *refusal};
        return {};
    }
    std::optional<std::string> take_navigation_notice() override { return std::exchange(notice, std::nullopt); }
};

}  // namespace narvo::test_support
