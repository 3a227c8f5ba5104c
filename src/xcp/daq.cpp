/*
 * Plans which variables the slave sends on which event channel, packs them into DAQ lists and
 * turns received frames back into samples. plan_session_daq groups the enabled variables by
 * channel through build_daq_plan, and pack_daq_lists cuts each group into ODTs that fit MAX_DTO.
 * resolve_odt_entries must then fill in type, mask and source, as decode_odt_samples skips entries
 * without a type. One layout rule runs through these steps: byte 0 of a frame is the PID and data
 * starts at byte 1.
 */
#include "xcp/daq.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "xcp/commands.hpp"
#include "xcp/elements.hpp"
#include "xcp/runtime.hpp"
#include "xcp/value_codec.hpp"

namespace narvo {

// A channel counts when bit 2 of its properties marks it usable for DAQ and it accepts at least
// one list. The order of the events is kept, so the first usable one becomes the replacement in
// check_event_channels.
std::vector<std::uint16_t> available_event_channels(std::span<const XcpDaqEventInfo> events) {
    std::vector<std::uint16_t> out;
    for (const auto& event : events) {
        if ((event.properties & 0x04) != 0 && event.max_daq_list != 0) out.push_back(event.channel);
    }
    return out;
}

void check_event_channels(XcpSession& session) {
    const auto available = available_event_channels(session.daq_events);
    if (available.empty()) return;
    const XcpEventRate replacement = XcpEventRate::from_number(available.front());
    const auto offered = [&](const XcpEventRate& event) {
        return std::find(available.begin(), available.end(), event.number()) != available.end();
    };
    for (auto& variable : session.variables) {
        // With channels 1 and 3 offered, an enabled variable on 7 moves to 1. A disabled variable
        // keeps its own event, but its element selections are moved either way.
        if (variable.enabled && !offered(variable.event)) variable.event = replacement;
        for (auto& element : variable.array_elements) {
            if (!offered(element.event)) element.event = replacement;
        }
    }
}

// Every test comes before the entry is added, so a refused variable leaves the plan unchanged. The
// address test also makes the cast to 32 bits lossless.
std::expected<void, std::string> build_daq_plan(std::span<const std::uint16_t> available, std::uint64_t max_dto,
                                                XcpDaqPlan& plan, const XcpVariable& variable) {
    const auto& symbol = variable.symbol;
    const std::uint16_t channel = variable.event.number();
    if (std::find(available.begin(), available.end(), channel) == available.end()) {
        return std::unexpected(fmt::format(
            "{} uses ECU event {} which is not available. Reconnect to refresh event information.", symbol.name, channel));
    }
    if (symbol.data_type == XcpDataType::Bytes && (symbol.size < 1 || symbol.size > 255)) {
        return std::unexpected(fmt::format("{} has an unsupported size.", symbol.name));
    }
    const std::uint64_t size = daq_entry_size(variable);
    if (size > max_dto - 1) {
        return std::unexpected(fmt::format("{} ({} bytes) does not fit MAX_DTO {}.", symbol.name, size, max_dto));
    }
    if (symbol.address > 0xFFFFFFFFu) {
        return std::unexpected(fmt::format("{} address exceeds XCP 32-bit addressing.", symbol.name));
    }
    plan[channel].push_back(
        XcpDaqPlanEntry{static_cast<std::uint32_t>(symbol.address), static_cast<std::uint8_t>(size), variable.id});
    return {};
}

std::expected<XcpDaqPlan, std::string> plan_session_daq(const XcpSession& session, std::uint64_t max_dto) {
    const auto available = available_event_channels(session.daq_events);
    XcpDaqPlan plan;
    for (const auto& variable : session.variables) {
        if (!variable.enabled) continue;
        // An element count of 0 means a plain variable, planned as a whole. An array adds only its
        // selected elements, so one with no selections adds nothing.
        if (variable.element_count() == 0) {
            if (auto added = build_daq_plan(available, max_dto, plan, variable); !added) return std::unexpected(added.error());
            continue;
        }
        for (const auto& selection : variable.array_elements) {
            const auto element = variable.resolve_array_element(selection);
            if (!element) continue;
            if (auto added = build_daq_plan(available, max_dto, plan, *element); !added) return std::unexpected(added.error());
        }
    }
    return plan;
}

// Makes one list per channel, numbered on from first_list_number. Within a list the entries go by
// address, and those with equal addresses keep their plan order.
std::expected<std::vector<XcpDaqList>, std::string> pack_daq_lists(const XcpDaqPlan& plan, std::uint64_t max_dto,
                                                                   std::uint16_t first_list_number) {
    if (plan.size() > kMaxDaqLists) {
        return std::unexpected(fmt::format("DAQ list capacity exceeded ({} > {}).", plan.size(), kMaxDaqLists));
    }
    std::vector<XcpDaqList> lists;
    std::size_t odts = 0;
    std::size_t entries = 0;
    for (const auto& [channel, planned] : plan) {
        std::vector<XcpDaqPlanEntry> sorted = planned;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const XcpDaqPlanEntry& a, const XcpDaqPlanEntry& b) { return a.address < b.address; });
        XcpDaqList list;
        list.event = XcpEventRate::from_number(channel);
        list.channel = channel;
        list.daq_list_number = static_cast<std::uint16_t>(first_list_number + lists.size());
        std::uint64_t used = 0;
        for (auto& entry : sorted) {
            // An entry is never split across ODTs. With MAX_DTO 8 and sizes 4, 2, 2 the first two
            // sit at offsets 1 and 5; the third would need 1 + 6 + 2 = 9 bytes, so it opens a new
            // ODT at offset 1.
            if (list.odts.empty() || 1 + used + entry.size > max_dto) {
                XcpOdt odt;
                odt.odt_number = static_cast<std::uint8_t>(list.odts.size());
                list.odts.push_back(std::move(odt));
                used = 0;
            }
            XcpOdtEntry odt_entry;
            odt_entry.variable_id = std::move(entry.variable_id);
            odt_entry.offset = 1 + used;
            odt_entry.address = entry.address;
            odt_entry.size = entry.size;
            used += entry.size;
            list.odts.back().entries.push_back(std::move(odt_entry));
            ++entries;
        }
        odts += list.odts.size();
        lists.push_back(std::move(list));
    }
    // ODTs and entries are counted over all lists, and their totals are known only after packing.
    if (odts > kMaxOdts) return std::unexpected(fmt::format("ODT capacity exceeded ({} > {}).", odts, kMaxOdts));
    if (entries > kMaxOdtEntries) {
        return std::unexpected(fmt::format("ODT entry capacity exceeded ({} > {}).", entries, kMaxOdtEntries));
    }
    return lists;
}

// Takes the raw reply with the PID still at byte 0; the two WORDs follow the slave's byte order.
std::expected<XcpDaqProcessorInfo, std::string> decode_daq_processor_info(std::span<const std::uint8_t> reply, bool big_endian) {
    if (reply.size() < 8) return std::unexpected(std::string("XCP GET_DAQ_PROCESSOR_INFO response is shorter than 8 bytes."));
    return XcpDaqProcessorInfo{reply[1], read_xcp_u16(reply, 2, big_endian), read_xcp_u16(reply, 4, big_endian), reply[6],
                               reply[7]};
}

// The other forms put more header bytes before the data, which would shift the offsets that
// pack_daq_lists counts from byte 1. A key byte of 0xC0 gives 3, the aligned form, and is refused.
std::expected<void, std::string> check_daq_identification(const XcpDaqProcessorInfo& info) {
    // DAQ_KEY_BYTE bits 6-7: 0 is the absolute ODT number; the others add the DAQ list's number or align it.
    const unsigned identification = (info.key_byte >> 6) & 0x03u;
    if (identification == 0) return {};
    static constexpr std::array<std::string_view, 4> kKinds = {
        "", "a relative ODT number and a byte DAQ list number", "a relative ODT number and a word DAQ list number",
        "a relative ODT number and an aligned word DAQ list number"};
    return std::unexpected(fmt::format(
        "XCP slave identifies DAQ packets by {} (DAQ_KEY_BYTE 0x{:02X}); only absolute ODT numbers are supported.",
        kKinds[identification], info.key_byte));
}

// Bit 0 set means that lists can be allocated at run time, which the ALLOC commands need.
std::expected<void, std::string> check_dynamic_daq(const XcpDaqProcessorInfo& info) {
    if ((info.properties & 0x01) != 0) return {};
    return std::unexpected(fmt::format(
        "XCP slave has static DAQ lists (DAQ_PROPERTIES 0x{:02X}, bit 0 clear): static DAQ lists are not supported.",
        info.properties));
}

// A missing or zero size is taken as no limit: 255 is the largest value the byte can hold.
std::uint8_t max_daq_entry_size(std::span<const std::uint8_t> reply) {
    if (reply.size() < 3 || reply[2] == 0) return 255;
    return reply[2];
}

std::uint8_t daq_entry_granularity(std::span<const std::uint8_t> reply) {
    if (reply.size() < 2 || reply[1] == 0) return 1;
    return reply[1];
}

// Gathers every misfit before failing, so the message names them all. With a granularity of 4, a
// 6-byte entry is refused and an 8-byte one passes.
std::expected<void, std::string> check_entry_granularity(const XcpDaqPlan& plan, std::uint8_t granularity,
                                                         const XcpSession& session) {
    std::vector<std::string> refused;
    for (const auto& [channel, entries] : plan) {
        for (const auto& entry : entries) {
            if (granularity <= 1 || entry.size % granularity == 0) continue;
            const auto variable = resolve_xcp_element(session.variables, entry.variable_id);
            refused.push_back(fmt::format("{} ({} byte{})", variable ? variable->symbol.name : entry.variable_id, entry.size,
                                          entry.size == 1 ? "" : "s"));
        }
    }
    if (refused.empty()) return {};
    return std::unexpected(fmt::format("XCP slave takes DAQ entries only in multiples of {} bytes "
                                       "(GRANULARITY_ODT_ENTRY_SIZE_DAQ); cannot measure {}.",
                                       granularity, fmt::join(refused, ", ")));
}

// The pieces follow each other in memory without a gap, so the bytes in the frame stay where the
// single entry put them. With a maximum of 7 and a granularity of 2, an 8-byte entry becomes 6 +
// 2.
std::vector<XcpDaqEntryPiece> daq_entry_pieces(const XcpOdtEntry& entry, std::uint8_t max_entry_size, std::uint8_t granularity) {
    // The largest piece the slave takes: a multiple of its granularity.
    const std::uint8_t step = std::max<std::uint8_t>(granularity, 1);
    const auto whole = static_cast<std::uint8_t>(max_entry_size - max_entry_size % step);
    // Falling back to one step keeps the limit above 0 when the slave's maximum is below its
    // granularity; a limit of 0 would loop forever.
    const std::uint8_t limit = std::max<std::uint8_t>(whole, step);
    std::vector<XcpDaqEntryPiece> pieces;
    for (std::uint8_t done = 0; done < entry.size;) {
        const auto size = static_cast<std::uint8_t>(std::min<unsigned>(limit, entry.size - done));
        pieces.push_back(XcpDaqEntryPiece{entry.address + done, size});
        done = static_cast<std::uint8_t>(done + size);
    }
    return pieces;
}

// Only a byte block without elements counts with its full size; otherwise the result is the size
// of one value of the data type.
std::uint64_t daq_entry_size(const XcpVariable& variable) {
    if (variable.symbol.data_type == XcpDataType::Bytes && variable.element_count() == 0) return variable.symbol.size;
    return xcp_data_type_size(variable.symbol.data_type);
}

std::optional<std::string> daq_width_problem(const XcpVariable& variable, std::uint64_t max_dto) {
    const std::uint64_t size = daq_entry_size(variable);
    const std::uint64_t room = max_dto > 1 ? max_dto - 1 : 0;
    if (size <= room) return std::nullopt;
    return fmt::format("Cannot be measured: {} bytes do not fit one DAQ entry on this bus ({} bytes after the PID with MAX_DTO {}).",
                       size, room, max_dto);
}

// Appends to out without clearing it, so samples of several frames can gather there.
void decode_odt_samples(const XcpOdt& odt, std::span<const std::uint8_t> frame, bool big_endian,
                        std::uint64_t timestamp_us, std::vector<XcpSample>& out) {
    for (const auto& entry : odt.entries) {
        // Entries that did not resolve and entries reaching past the end of a short frame are left
        // out, while the rest are still decoded.
        if (!entry.data_type || entry.offset + entry.size > frame.size()) continue;
        const auto value =
            decode_xcp_value(*entry.data_type, frame.subspan(static_cast<std::size_t>(entry.offset), entry.size), !big_endian);
        if (!value) continue;
        if (out.capacity() == 0) out.reserve(odt.entries.size());
        out.push_back(XcpSample{entry.bit_mask ? mask_xcp_value(*value, *entry.bit_mask) : *value, entry.source, timestamp_us});
    }
}

// The shortest span among the lists decides, and lists whose channel gives none are ignored; if no
// list gives one, the result is empty.
std::optional<std::chrono::nanoseconds> daq_silence_after(std::span<const XcpDaqList> lists,
                                                          std::span<const XcpDaqEventInfo> events) {
    std::optional<std::chrono::nanoseconds> shortest;
    for (const auto& list : lists) {
        const auto span = channel_stale_after(list.channel, events);
        if (span && (!shortest || *span < *shortest)) shortest = span;
    }
    return shortest;
}

// Overwrites all three fields, so it can be run again after the session changes. An id that no
// longer resolves loses its type, which makes decode_odt_samples skip it, but still gets a source.
void resolve_odt_entries(std::vector<XcpDaqList>& lists, const XcpSession& session) {
    for (auto& list : lists) {
        for (auto& odt : list.odts) {
            for (auto& entry : odt.entries) {
                const auto variable = resolve_xcp_element(session.variables, entry.variable_id);
                entry.data_type = variable ? std::optional(variable->symbol.data_type) : std::nullopt;
                entry.bit_mask = variable ? variable->bit_mask : std::nullopt;
                entry.source = std::make_shared<const XcpVariableId>(XcpVariableId{session.id, entry.variable_id});
            }
        }
    }
}

}  // namespace narvo
