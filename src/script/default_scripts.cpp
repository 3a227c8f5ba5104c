/*
 * Supplies three ready-made scripts, each held as four section texts that built_in puts into a
 * ScriptItem. The first is enabled and shows the event handlers; the other two start disabled and
 * compute a CRC for the same frame, one step by step and one with the built-in function. They
 * store their results under different system variables, so the values can be compared. Comments
 * inside the raw strings are part of the script text.
 */
#include "script/workspace.hpp"

namespace narvo {

namespace {

constexpr const char* kStartupStartStop = R"(on start {
    log("Narvo script started");
}

on stop {
    log("Narvo script stopped");
})";

constexpr const char* kStartupTimer = R"(on timer 100ms {
    // send_message("TesterPresent", [0x02, 0x3E, 0x00]);
})";

// The bounds differ in kind: an rpm of 7000 fails the assert and 0 passes, while exactly 3000
// marks no event.
constexpr const char* kStartupMsgSig = R"(on message 0x100 {
    let rpm = get_signal("EngineStatus", "RPM");
    if rpm >= 7000 || rpm < 0 {
        assert(false, "RPM over limit");
    } else {
        assert(true, "RPM range ok");
    }
}

on signal EngineStatus.RPM {
    let rpm = get_signal("EngineStatus", "RPM");
    if rpm > 3000 {
        mark_event("RPM crossed 3000");
    }
})";

constexpr const char* kStartupFn = R"(fn average(a, b) {
    return (a + b) / 2.0;
}

fn check_limit(value, limit) {
    if value > limit {
        log("limit exceeded", red);
    }
})";

// Holds comments only, so it adds no handler; both CRC scripts share it.
constexpr const char* kCrcTimer = R"(// This demo reacts to each PT_Status frame and does not use a timer.
// See msg/sig for the Bus 1, 0x100 frame handler.)";

constexpr const char* kEquationStartStop =
    R"(// CRC equation demo: compare a raw SAE J1850 calculation with Narvo's built-in CRC.
// App Builder starts and stops measurement, so this script needs no start/stop handler.
// Frame processing is in msg/sig; the raw CRC helpers are in fn.)";

// With the count starting at 0, the first ten frames see 0 to 9 and each store a result. The
// eleventh sees 10, sets the count to 11 and stops, so 11 tells a finished run from one that has
// just stored its tenth value.
constexpr const char* kEquationMsgSig = R"(// Calculate SAE J1850 CRC8 from the first ten Bus 1 PT_Status frames.
on message bus 1 0x100 {
    let count = get_sysvar("crc_eq_count");
    if count >= 10 {
        set_sysvar("crc_eq_count", 11);
        stop;
    }

    let crc = 0xFF;
    crc = crc8_equation_byte(crc, frame_byte(0));
    crc = crc8_equation_byte(crc, frame_byte(1));
    crc = crc8_equation_byte(crc, frame_byte(2));
    crc = crc8_equation_byte(crc, frame_byte(3));
    crc = crc8_equation_byte(crc, frame_byte(4));
    crc = crc8_equation_byte(crc, frame_byte(5));
    crc = crc8_equation_byte(crc, frame_byte(6));
    crc = crc8_equation_byte(crc, frame_byte(7));
    crc = u8(crc ^ 0xFF);

    set_sysvar("crc_eq_val", crc);
    set_sysvar("crc_eq_count", count + 1);
})";

// Each byte is XORed in once and then takes eight bit steps, top bit first. For 0xFF the top bit
// is set: the shift gives 0x1FE, the XOR 0x1E3, and the low byte 0xE3 goes on to the next step.
constexpr const char* kEquationFn = R"(// Raw SAE J1850 byte/bit equations used by the handler in msg/sig.
fn crc8_equation_byte(crc, value) {
    let next = u8(crc ^ value);
    next = crc8_equation_bit(next);
    next = crc8_equation_bit(next);
    next = crc8_equation_bit(next);
    next = crc8_equation_bit(next);
    next = crc8_equation_bit(next);
    next = crc8_equation_bit(next);
    next = crc8_equation_bit(next);
    next = crc8_equation_bit(next);
    return next;
}

fn crc8_equation_bit(value) {
    if (value & 0x80) != 0 {
        return u8((value << 1) ^ 0x1D);
    } else {
        return u8(value << 1);
    }
})";

constexpr const char* kFuncStartStop =
    R"(// CRC function demo: validate Narvo's built-in SAE J1850 CRC against the raw equation script.
// App Builder starts and stops measurement, so this script needs no start/stop handler.
// The frame-triggered calculation is in msg/sig.)";

// The ten-frame limit matches the equation script, but the count has its own name, so neither
// script advances the other's.
constexpr const char* kFuncMsgSig = R"(// Calculate the same CRC with Narvo's built-in SAE J1850 function.
on message bus 1 0x100 {
    let count = get_sysvar("crc_func_count");
    if count >= 10 {
        set_sysvar("crc_func_count", 11);
        stop;
    }

    let crc = crc8_sae_j1850(0, frame_dlc());
    set_sysvar("crc_func_val", crc);
    set_sysvar("crc_func_count", count + 1);
})";

constexpr const char* kFuncFn = R"(// No user function is needed in this variant.
// The msg/sig handler calls Narvo's built-in crc8_sae_j1850() function directly.)";

// The four texts share one type, so swapped arguments still compile; keep the order start/stop,
// timer, msg/sig, fn.
ScriptItem built_in(const char* name, bool enabled, ScriptSection section, const char* start_stop, const char* timer,
                    const char* msg_sig, const char* fn) {
    ScriptItem item;
    item.name = name;
    item.enabled = enabled;
    item.source_start_stop = start_stop;
    item.source_timer = timer;
    item.source_msg_sig = msg_sig;
    item.source_fn = fn;
    item.current_section = section;
    item.sections_known = true;
    // Comes last because it works on the item's texts and section fields, which have to be filled
    // in by then.
    item.sync_sections();
    return item;
}

}  // namespace

std::vector<ScriptItem> default_script_items() {
    return {
        built_in("Startup Check", true, kSectionStartStop, kStartupStartStop, kStartupTimer, kStartupMsgSig, kStartupFn),
        built_in("crc_equation", false, kSectionMsgSig, kEquationStartStop, kCrcTimer, kEquationMsgSig, kEquationFn),
        built_in("crc_func", false, kSectionMsgSig, kFuncStartStop, kCrcTimer, kFuncMsgSig, kFuncFn),
    };
}

}  // namespace narvo
