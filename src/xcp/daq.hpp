#pragma once

// The DAQ lists the master builds on the slave: the plan of entries per event
// channel, packed into ODTs that fit MAX_DTO, with every entry's type and
// source resolved once when the lists are configured.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "series/source_id.hpp"
#include "xcp/session.hpp"

namespace narvo {

struct XcpSample;

inline constexpr std::size_t kMaxDaqLists = 6;
inline constexpr std::size_t kMaxOdts = 32;
inline constexpr std::size_t kMaxOdtEntries = 100;
inline constexpr std::uint64_t kMaxEventChannels = 256;

struct XcpDaqPlanEntry {
    std::uint32_t address = 0;
    std::uint8_t size = 0;
    std::string variable_id;  // a variable's id or an element key
};

// Entries by event channel, in ascending channel order.
using XcpDaqPlan = std::map<std::uint16_t, std::vector<XcpDaqPlanEntry>>;

struct XcpOdtEntry {
    std::string variable_id;
    std::uint64_t offset = 0;  // of the value's first byte in the DTO frame (the PID is byte 0)
    std::uint32_t address = 0;
    std::uint8_t size = 0;
    // Resolved against the session when the lists are configured (and again
    // when the session changes): the type to decode and the sample's source.
    std::optional<XcpDataType> data_type;
    std::optional<std::uint64_t> bit_mask;  // the bits of the value the object owns (XcpVariable::bit_mask)
    std::shared_ptr<const XcpVariableId> source;
};

struct XcpOdt {
    std::vector<XcpOdtEntry> entries;
    bool pid_assigned = false;
    std::uint8_t pid = 0;
    std::uint8_t odt_number = 0;
};

struct XcpDaqList {
    std::vector<XcpOdt> odts;
    XcpEventRate event;
    std::uint16_t channel = 0;
    std::uint16_t daq_list_number = 0;
    std::uint8_t prescaler = 1;
    std::uint8_t priority = 0;
};

// The channels of the discovered events that offer DAQ (property bit 2, a
// DAQ list allowed), in list order.
std::vector<std::uint16_t> available_event_channels(std::span<const XcpDaqEventInfo> events);

// Moves enabled variables, and every saved element, off event channels the ECU does not offer.
void check_event_channels(XcpSession& session);

// Adds one variable (or an element's derived variable) to the plan.
std::expected<void, std::string> build_daq_plan(std::span<const std::uint16_t> available, std::uint64_t max_dto,
                                                XcpDaqPlan& plan, const XcpVariable& variable);

// The plan of the session's enabled variables and their saved elements.
std::expected<XcpDaqPlan, std::string> plan_session_daq(const XcpSession& session, std::uint64_t max_dto);

// The plan packed into DAQ lists (one per channel, entries by address, ODTs
// filled up to MAX_DTO), within the master's capacity. The lists are numbered
// from `first_list_number`: the slave's dynamic lists follow its predefined ones (MIN_DAQ).
std::expected<std::vector<XcpDaqList>, std::string> pack_daq_lists(const XcpDaqPlan& plan, std::uint64_t max_dto,
                                                                   std::uint16_t first_list_number = 0);

// What GET_DAQ_PROCESSOR_INFO says of the slave's DAQ lists.
struct XcpDaqProcessorInfo {
    std::uint8_t properties = 0;
    std::uint16_t max_daq = 0;
    std::uint16_t max_event_channels = 0;
    std::uint8_t min_daq = 0;  // predefined lists: the dynamic ones are numbered from here
    std::uint8_t key_byte = 0;
};
// The reply read (PID first); refused when shorter than 8 bytes.
std::expected<XcpDaqProcessorInfo, std::string> decode_daq_processor_info(std::span<const std::uint8_t> reply, bool big_endian);
// Refuses a slave whose DAQ packets are not identified by the absolute ODT number alone.
std::expected<void, std::string> check_daq_identification(const XcpDaqProcessorInfo& info);
// Refuses a slave whose DAQ lists are static (DAQ_PROPERTIES bit 0 clear): its lists cannot be built.
std::expected<void, std::string> check_dynamic_daq(const XcpDaqProcessorInfo& info);
// MAX_ODT_ENTRY_SIZE_DAQ of a GET_DAQ_RESOLUTION_INFO reply (PID first); 0 or a short reply leaves no limit below 255.
std::uint8_t max_daq_entry_size(std::span<const std::uint8_t> reply);
// GRANULARITY_ODT_ENTRY_SIZE_DAQ of the same reply: every DAQ entry's size is
// a multiple of it; 0 or a short reply is taken as 1.
std::uint8_t daq_entry_granularity(std::span<const std::uint8_t> reply);
// Refuses the plan when the granularity cannot take some entry's size, naming
// those variables (their names in the session) and their sizes.
std::expected<void, std::string> check_entry_granularity(const XcpDaqPlan& plan, std::uint8_t granularity,
                                                         const XcpSession& session);

// The slave's DAQ entries of one ODT entry: consecutive pieces of at most `max_entry_size` bytes.
struct XcpDaqEntryPiece {
    std::uint32_t address = 0;
    std::uint8_t size = 0;
};
// With a granularity, each piece but a short last one is a multiple of it.
std::vector<XcpDaqEntryPiece> daq_entry_pieces(const XcpOdtEntry& entry, std::uint8_t max_entry_size,
                                               std::uint8_t granularity);

// The bytes one DAQ entry of the variable takes (for a variable with
// elements, one element's), and why it cannot be measured on a bus whose
// frames carry `max_dto` bytes, if it cannot.
std::uint64_t daq_entry_size(const XcpVariable& variable);
std::optional<std::string> daq_width_problem(const XcpVariable& variable, std::uint64_t max_dto);

// Appends the samples of one DTO frame's ODT to `out`: each resolved entry
// that lies inside the frame and decodes, with the frame's time stamp.
void decode_odt_samples(const XcpOdt& odt, std::span<const std::uint8_t> frame, bool big_endian,
                        std::uint64_t timestamp_us, std::vector<XcpSample>& out);

// How long the lists may send nothing before DAQ counts as silent: the
// shortest span after which one list's values are stale. A list on an event
// without a cycle counts for nothing, so that lists all on such events have
// no span: their gaps are no silence.
std::optional<std::chrono::nanoseconds> daq_silence_after(std::span<const XcpDaqList> lists,
                                                          std::span<const XcpDaqEventInfo> events);

// Resolves every entry's type and source against the session's variables.
void resolve_odt_entries(std::vector<XcpDaqList>& lists, const XcpSession& session);

}  // namespace narvo
