#include "dbc/load_warnings.hpp"

#include <charconv>
#include <unordered_map>

#include <fmt/format.h>

namespace narvo {
namespace {

// Line numbers listed in one warning at most.
constexpr std::size_t kListedLines = 10;

struct MessageLine {
    std::size_t line = 0;
    std::uint32_t id = 0;
    bool has_id = false;
};

// The lines of the text that begin (after blanks) with "BO_" and a blank.
std::vector<MessageLine> message_lines(std::string_view text) {
    std::vector<MessageLine> lines;
    std::size_t number = 1;
    for (std::size_t pos = 0; pos < text.size(); ++number) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (!line.starts_with("BO_ ") && !line.starts_with("BO_\t")) continue;
        line.remove_prefix(4);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        MessageLine found{number, 0, false};
        const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), found.id);
        found.has_id = ec == std::errc{} && ptr != line.data();
        lines.push_back(found);
    }
    return lines;
}

void list_skipped_statements(const DBC& dbc, std::vector<std::string>& out) {
    for (const SkippedStatement& skipped : dbc.skipped_statements) {
        if (skipped.last_line > skipped.line) {
            out.push_back(fmt::format("Skipped lines {} to {} of the DBC, which could not be read: {}", skipped.line,
                                      skipped.last_line, skipped.quote));
        } else {
            out.push_back(
                fmt::format("Skipped line {} of the DBC, which could not be read: {}", skipped.line, skipped.quote));
        }
    }
    if (dbc.skipped_statement_count > dbc.skipped_statements.size()) {
        out.push_back(fmt::format("Skipped {} more statements of the DBC that could not be read",
                                  dbc.skipped_statement_count - dbc.skipped_statements.size()));
    }
}

void check_unread_messages(const DBC& dbc, std::string_view text, std::vector<std::string>& out) {
    const std::vector<MessageLine> lines = message_lines(text);
    if (lines.size() <= dbc.messages.size()) return;
    std::unordered_map<std::uint32_t, std::size_t> kept;
    for (const Message& message : dbc.messages) ++kept[message.message_id.value];
    std::vector<std::size_t> unread;
    for (const MessageLine& line : lines) {
        const auto it = line.has_id ? kept.find(line.id) : kept.end();
        if (it != kept.end() && it->second > 0) {
            --it->second;
        } else {
            unread.push_back(line.line);
        }
    }
    if (unread.empty()) return;
    std::string listed;
    for (std::size_t i = 0; i < unread.size() && i < kListedLines; ++i) {
        listed += fmt::format("{}{}", i == 0 ? "" : ", ", unread[i]);
    }
    if (unread.size() > kListedLines) listed += fmt::format(" and {} more", unread.size() - kListedLines);
    out.push_back(fmt::format("Only {} of the {} BO_ lines of the DBC were read as messages; not read: line {}",
                              dbc.messages.size(), lines.size(), listed));
}

void check_identifier_forms(const DBC& dbc, std::vector<std::string>& out) {
    // 11-bit identifier -> the first standard and extended message using it.
    std::unordered_map<std::uint32_t, std::pair<const Message*, const Message*>> forms;
    for (const Message& message : dbc.messages) {
        const std::uint32_t id = message.message_id.value & kFrameIdMask;
        if (id > 0x7FF) continue;
        auto& [standard, extended] = forms[id];
        const bool is_extended = (message.message_id.value & 0x80000000U) != 0;
        const Message*& slot = is_extended ? extended : standard;
        if (slot != nullptr) continue;
        slot = &message;
        if (standard != nullptr && extended != nullptr) {
            out.push_back(fmt::format(
                "DBC holds identifier 0x{:X} both as a standard frame ({}) and as an extended frame ({}); "
                "frames are decoded by their format",
                id, standard->message_name, extended->message_name));
        }
    }
}

// Whether the signal's bits reach past `bytes` bytes.
bool reaches_past(const Signal& signal, std::uint64_t bytes) {
    const unsigned __int128 size = signal.signal_size;
    const unsigned __int128 start = signal.start_bit;
    if (signal.byte_order == ByteOrder::LittleEndian) return start + size > static_cast<unsigned __int128>(bytes) * 8;
    // Motorola: the most significant bit at the start bit, counted in one
    // big-endian bit stream from bit 7 of byte 0.
    const unsigned __int128 first = (start / 8) * 8 + (7 - start % 8);
    return (first + size - 1) / 8 >= bytes;
}

void check_layouts(const DBC& dbc, std::vector<std::string>& out) {
    for (const Message& message : dbc.messages) {
        if (message.message_size > 64) {
            out.push_back(fmt::format("Message {} has a size of {} bytes, more than the 64 of a CAN FD frame",
                                      message.message_name, message.message_size));
        }
        for (const Signal& signal : message.signals) {
            if (signal.signal_size == 0) {
                out.push_back(fmt::format("Signal {}.{} has length 0 and decodes to its offset", message.message_name,
                                          signal.name));
                continue;
            }
            if (signal.signal_size > 64) {
                out.push_back(fmt::format("Signal {}.{} is {} bits long; only 64 bits are decoded",
                                          message.message_name, signal.name, signal.signal_size));
            }
            if (reaches_past(signal, message.message_size)) {
                out.push_back(fmt::format("Signal {}.{} reaches past the {} bytes of its message; bits beyond a "
                                          "frame's payload read as 0",
                                          message.message_name, signal.name, message.message_size));
            }
        }
    }
}

}  // namespace

std::vector<std::string> dbc_load_warnings(const DBC& dbc, std::string_view text) {
    std::vector<std::string> warnings;
    list_skipped_statements(dbc, warnings);
    check_unread_messages(dbc, text, warnings);
    check_identifier_forms(dbc, warnings);
    check_layouts(dbc, warnings);
    return warnings;
}

std::vector<std::string> dbc_warning_lines(const std::vector<std::string>& warnings) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < warnings.size() && i < kShownDbcWarnings; ++i) lines.push_back(warnings[i]);
    if (warnings.size() > kShownDbcWarnings) {
        lines.push_back(fmt::format("... and {} more DBC warnings", warnings.size() - kShownDbcWarnings));
    }
    return lines;
}

}  // namespace narvo
