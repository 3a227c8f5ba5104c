// DAQ event discovery, DAQ list configuration and start, and DTO decoding.

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "xcp/elements.hpp"
#include "xcp/value_codec.hpp"
#include "xcp/worker.hpp"

namespace narvo {

// Reads the number of event channels, then walks them one by one. GET_DAQ_EVENT_INFO leaves the
// slave's memory pointer at that channel's name, so the UPLOADs for the name must follow it before
// any other command moves the pointer. One failed exchange or short reply discards the events
// gathered so far; there is no partial list.
std::expected<std::vector<XcpDaqEventInfo>, std::string> XcpWorker::discover_daq_events() {
    auto info = exchange({xcp_command::kGetDaqProcessorInfo}, true);
    if (!info) return std::unexpected(xcp_failure_of(xcp_command::kGetDaqProcessorInfo, info.error()));
    if (auto payload = decode_xcp_response(*info); !payload) return std::unexpected(payload.error());
    if (info->size() < 8) return std::unexpected(std::string("XCP GET_DAQ_PROCESSOR_INFO response is shorter than 8 bytes."));
    const std::uint64_t channels = read_xcp_u16(*info, 4, big_endian_);
    if (channels > kMaxEventChannels) {
        return std::unexpected(
            fmt::format("ECU reports {} event channels; safety limit is {}.", channels, kMaxEventChannels));
    }
    std::vector<XcpDaqEventInfo> events;
    for (std::uint64_t c = 0; c < channels; ++c) {
        const auto channel = static_cast<std::uint16_t>(c);
        auto reply = exchange(encode_xcp_get_daq_event_info(channel, big_endian_), true);
        if (!reply) return std::unexpected(xcp_failure_of(xcp_command::kGetDaqEventInfo, reply.error()));
        if (auto payload = decode_xcp_response(*reply); !payload) return std::unexpected(payload.error());
        if (reply->size() < 7) return std::unexpected(std::string("XCP GET_DAQ_EVENT_INFO response is shorter than 7 bytes."));
        const auto& r = *reply;
        std::string name_bytes;
        const std::size_t length = r[3];
        // Byte 0 of each reply is its packet id, so one UPLOAD brings at most max_cto_ - 1
        // characters. With max_cto_ 8, a 10-character name takes two rounds, 7 and then 3. A
        // length of 0 skips the loop and leaves the name empty. With max_cto_ 1 no round could
        // make progress, hence the error on n == 0.
        while (name_bytes.size() < length) {
            const std::uint64_t n = std::min<std::uint64_t>(max_cto_ - 1, length - name_bytes.size());
            if (n == 0) return std::unexpected(std::string("MAX_CTO leaves no room for XCP UPLOAD data."));
            auto upload = exchange({xcp_command::kUpload, static_cast<std::uint8_t>(n)}, true);
            if (!upload) return std::unexpected(xcp_failure_of(xcp_command::kUpload, upload.error()));
            auto payload = decode_xcp_response(*upload);
            if (!payload) return std::unexpected(payload.error());
            if (payload->size() < n) return std::unexpected(std::string("XCP event name UPLOAD response was truncated."));
            // The payload may be longer than asked for; taking just n bytes keeps the name at
            // exactly the announced length and the loop's arithmetic true.
            name_bytes.append(payload->begin(), payload->begin() + static_cast<std::ptrdiff_t>(n));
        }
        std::string name = utf8_lossy(std::span<const char>(name_bytes.data(), name_bytes.size()));
        while (!name.empty() && name.back() == '\0') name.pop_back();
        XcpDaqEventInfo event{std::move(name), channel, r[1], r[2], r[4], r[5], r[6]};
        // Bit 0x04 of the event properties is XCP's DAQ direction. A channel without it, or one
        // that accepts no DAQ list, could not carry a measurement and is left out, so positions in
        // the result need not match channel numbers.
        if ((event.properties & 0x04) != 0 && event.max_daq_list != 0) events.push_back(std::move(event));
    }
    return events;
}

// Configures the lists if needed, starts each list to learn its PIDs, then sets them going
// together with START_STOP_SYNCH. Success does not mean that DAQ runs: in a state other than
// Connected or DaqReady, or with nothing to measure, it returns without starting anything.
std::expected<void, std::string> XcpWorker::start_daq() {
    using S = XcpConnectionState;
    if (state_ != S::Connected && state_ != S::DaqReady) return {};
    // An enabled array counts only when at least one of its elements is picked; a variable without
    // elements counts as soon as it is enabled.
    const bool measurable = std::any_of(session_.variables.begin(), session_.variables.end(), [](const XcpVariable& v) {
        return v.enabled && (v.element_count() == 0 || !v.array_elements.empty());
    });
    if (!measurable) {
        report_status("No enabled XCP measurement variables; DAQ not started.");
        return {};
    }
    // Lists already loaded into the slave are reused on a restart unless they were marked stale,
    // which saves the whole allocation sequence.
    if (daq_config_stale_ || daq_lists_.empty()) {
        if (auto configured = configure_daq(); !configured) return configured;
    }
    if (daq_lists_.empty()) return std::unexpected(std::string("No enabled XCP measurement variables are configured."));
    std::size_t entries = 0;
    for (auto& list : daq_lists_) {
        auto reply = exchange(encode_xcp_start_stop_daq_list(list.daq_list_number, big_endian_), true);
        if (!reply) return std::unexpected(xcp_failure_of(xcp_command::kStartStopDaqList, reply.error()));
        if (auto payload = decode_xcp_response(*reply); !payload) return std::unexpected(payload.error());
        if (reply->size() < 2) return std::unexpected(std::string("START_STOP_DAQ_LIST response omitted the first PID."));
        // The slave assigns the PIDs and names just the first one in this reply. The list's ODTs
        // take consecutive values from there: a first PID of 0x10 gives three ODTs 0x10, 0x11 and
        // 0x12.
        const std::uint8_t first_pid = (*reply)[1];
        for (std::size_t k = 0; k < list.odts.size(); ++k) {
            list.odts[k].pid = static_cast<std::uint8_t>(first_pid + k);
            list.odts[k].pid_assigned = true;
            entries += list.odts[k].entries.size();
        }
    }
    // The PIDs just assigned must be in the lookup table before the state becomes DaqRunning,
    // because from then on handle_dto_frame relies on it.
    index_pids();
    if (auto started = transact({xcp_command::kStartStopSynch, 0x01}); !started) {
        return std::unexpected(xcp_failure_of(xcp_command::kStartStopSynch, started.error()));
    }
    // The allowed silence is derived from the lists and the session's events, and it counts from
    // now, so a slave that never sends a first DTO is noticed too. handle_dto_frame reports each
    // DTO it accepts to the same watch.
    silence_.start(daq_silence_after(daq_lists_, session_.daq_events), std::chrono::steady_clock::now());
    set_state(S::DaqRunning);
    report_status(fmt::format("DAQ started: {} list(s), {} entry(s).", daq_lists_.size(), entries));
    return {};
}

// Plans the lists from the session, fits them to the limits the slave reports, and loads them
// command by command. daq_lists_ is replaced only after the slave has acknowledged every command.
// The lists still have no PIDs at the end; start_daq collects those.
std::expected<void, std::string> XcpWorker::configure_daq() {
    if (auto connected = connect(); !connected) return connected;
    // Bit 0x04 of the RESOURCE byte is XCP's flag for DAQ support. It is tested after connect(),
    // which has to come first for the slave's answers to count.
    if ((resource_ & 0x04) == 0) return std::unexpected(std::string("XCP slave does not advertise DAQ support."));
    set_state(XcpConnectionState::ConfiguringDaq);
    if (max_dto_ < 2) return std::unexpected(std::string("XCP MAX_DTO must leave room for PID and data."));
    auto plan = plan_session_daq(session_, max_dto_);
    if (!plan) return std::unexpected(plan.error());

    // What the slave says of its lists: they are dynamic, the dynamic ones
    // follow its MIN_DAQ predefined lists, and one DAQ entry moves at most
    // MAX_ODT_ENTRY_SIZE_DAQ bytes, in multiples of its granularity.
    const auto ask = [&](XcpBytes command) -> std::expected<XcpBytes, std::string> {
        // Copied first because the command is moved into the exchange, while the failure text
        // still needs its code.
        const std::uint8_t code = command[0];
        auto reply = exchange(std::move(command), true);
        if (!reply) return std::unexpected(xcp_failure_of(code, reply.error()));
        if (auto payload = decode_xcp_response(*reply); !payload) return std::unexpected(payload.error());
        return reply;
    };
    auto processor_reply = ask({xcp_command::kGetDaqProcessorInfo});
    if (!processor_reply) return std::unexpected(processor_reply.error());
    auto processor = decode_daq_processor_info(*processor_reply, big_endian_);
    if (!processor) return std::unexpected(processor.error());
    if (auto identified = check_daq_identification(*processor); !identified) return identified;
    if (auto dynamic = check_dynamic_daq(*processor); !dynamic) return dynamic;
    auto resolution = ask({xcp_command::kGetDaqResolutionInfo});
    if (!resolution) return std::unexpected(resolution.error());
    const std::uint8_t entry_limit = max_daq_entry_size(*resolution);
    const std::uint8_t granularity = daq_entry_granularity(*resolution);
    if (auto sized = check_entry_granularity(*plan, granularity, session_); !sized) return sized;

    auto lists = pack_daq_lists(*plan, max_dto_, processor->min_daq);
    if (!lists) return std::unexpected(lists.error());

    const auto send = [&](XcpBytes command) -> std::expected<void, std::string> {
        const std::uint8_t code = command[0];
        if (auto done = transact(std::move(command)); !done) return std::unexpected(xcp_failure_of(code, done.error()));
        return {};
    };
    // Planning, queries and checks are finished before this point, since FREE_DAQ discards the
    // slave's dynamic lists. A configuration that cannot fit is therefore refused before anything
    // is erased. FREE_DAQ also has to precede ALLOC_DAQ, which allocates anew.
    for (const XcpBytes& command : {XcpBytes{xcp_command::kFreeDaq},
                                    encode_xcp_alloc_daq(static_cast<std::uint16_t>(lists->size()), big_endian_)}) {
        if (auto done = send(command); !done) return done;
    }
    for (const auto& list : *lists) {
        const std::uint16_t number = list.daq_list_number;
        if (auto done = send(encode_xcp_alloc_odt(number, static_cast<std::uint8_t>(list.odts.size()), big_endian_)); !done) {
            return done;
        }
        for (const auto& odt : list.odts) {
            // The slave's entries are counted in pieces, not in planned entries: an 8-byte entry
            // under a limit of 4 bytes needs at least two. All pieces of the ODT are collected
            // first because ALLOC_ODT_ENTRY must name their total before one is written.
            std::vector<XcpDaqEntryPiece> pieces;
            for (const auto& entry : odt.entries) {
                const auto split = daq_entry_pieces(entry, entry_limit, granularity);
                pieces.insert(pieces.end(), split.begin(), split.end());
            }
            const auto count = static_cast<std::uint8_t>(pieces.size());
            if (auto done = send(encode_xcp_alloc_odt_entry(number, odt.odt_number, count, big_endian_)); !done) return done;
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                // The pointer is set before every WRITE_DAQ, so each piece names its own slot and
                // does not depend on the slave advancing the pointer by itself.
                if (auto done = send(encode_xcp_set_daq_ptr(number, odt.odt_number, static_cast<std::uint8_t>(i), big_endian_));
                    !done) {
                    return done;
                }
                if (auto done = send(encode_xcp_write_daq(pieces[i].address, pieces[i].size, big_endian_)); !done) return done;
            }
        }
        if (auto done = send(encode_xcp_set_daq_list_mode(number, list.event.number(), list.prescaler, list.priority, big_endian_));
            !done) {
            return done;
        }
    }
    daq_lists_ = std::move(*lists);
    resolve_odt_entries(daq_lists_, session_);
    // The table holds positions in the lists just replaced. Without a rebuild, an old PID could
    // lead to the wrong ODT or past the end of the new lists.
    index_pids();
    daq_config_stale_ = false;
    set_state(XcpConnectionState::DaqReady);
    return {};
}

// Must be called whenever daq_lists_ or its PIDs change, as the table stores indices into the
// lists. ODTs without a PID are left out.
void XcpWorker::index_pids() {
    odt_of_pid_.fill(std::nullopt);
    // The first ODT of a PID wins, lists in order, ODTs in order.
    for (std::size_t l = daq_lists_.size(); l-- > 0;) {
        const auto& odts = daq_lists_[l].odts;
        for (std::size_t o = odts.size(); o-- > 0;) {
            if (odts[o].pid_assigned) {
                odt_of_pid_[odts[o].pid] = std::pair{static_cast<std::uint16_t>(l), static_cast<std::uint16_t>(o)};
            }
        }
    }
}

// Returns true only for a frame taken as a DTO: DAQ is running and the first byte is a PID in the
// table. Otherwise the frame has changed nothing here.
bool XcpWorker::handle_dto_frame(const CanFrame& frame) {
    if (state_ != XcpConnectionState::DaqRunning) return false;
    const auto data = frame.data();
    if (data.empty()) return false;
    const auto& where = odt_of_pid_[data[0]];
    if (!where) return false;
    // Only a known PID counts as a sign of life, so other traffic cannot hide that the DAQ data
    // stopped.
    silence_.data_came(std::chrono::steady_clock::now());
    const XcpOdt& odt = daq_lists_[where->first].odts[where->second];
    // The decoded samples are added to held_samples_; this method does not send them on.
    decode_odt_samples(odt, data, big_endian_, frame.timestamp_us, held_samples_);
    return true;
}

}  // namespace narvo
