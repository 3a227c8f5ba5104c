#include "support/log_test_support.hpp"

#include "logfile/blf/writer.hpp"

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace narvo::testing {

CanFrame frame_of(std::uint32_t id, std::vector<std::uint8_t> data, std::uint32_t bus, std::uint64_t timestamp_us) {
    CanFrame frame = new_can_frame(id, data, bus);
    frame.timestamp_us = timestamp_us;
    return frame;
}

std::string frame_line(const CanFrame& frame) {
    std::string data;
    if (!frame.is_remote) {
        for (const auto byte : frame.data()) data += fmt::format("{:02X}", byte);
    }
    if (data.empty()) data = "-";
    return fmt::format("{} {} {:X} {:d} {:d} {:d} {:d} {:d} {:d} {:d} {} {}", frame.timestamp_us,
                       static_cast<std::int32_t>(frame.bus), frame.id, frame.is_extended, frame.is_rx, frame.is_error,
                       frame.is_fd, frame.is_brs, frame.is_esi, frame.is_remote, frame.dlc, data);
}

std::vector<std::string> frame_lines(const std::vector<CanFrame>& frames) {
    std::vector<std::string> lines;
    for (const auto& frame : frames) lines.push_back(frame_line(frame));
    return lines;
}

std::vector<CanFrame> frames_from_lines(const std::vector<std::string>& lines) {
    std::vector<CanFrame> frames;
    for (const auto& line : lines) {
        std::istringstream in(line);
        std::uint64_t ts;
        std::int32_t bus;
        std::string id, data;
        int flags[7];
        unsigned dlc;
        in >> ts >> bus >> id;
        for (int& f : flags) in >> f;
        in >> dlc >> data;
        std::vector<std::uint8_t> bytes;
        if (data != "-") {
            for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
                bytes.push_back(static_cast<std::uint8_t>(std::stoul(data.substr(i, 2), nullptr, 16)));
            }
        }
        CanFrame frame = new_can_frame(static_cast<std::uint32_t>(std::stoul(id, nullptr, 16)), bytes,
                                       static_cast<std::uint32_t>(bus));
        frame.timestamp_us = ts;
        frame.is_extended = flags[0];
        frame.is_rx = flags[1];
        frame.is_error = flags[2];
        frame.is_fd = flags[3];
        frame.is_brs = flags[4];
        frame.is_esi = flags[5];
        frame.is_remote = flags[6];
        frame.dlc = static_cast<std::uint8_t>(dlc);
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::optional<std::string> python_with_can() {
    static const std::optional<std::string> found = []() -> std::optional<std::string> {
        for (const std::string candidate : {"/usr/bin/python3", "python3"}) {
            const std::string command = candidate + " -c 'import can' >/dev/null 2>&1";
            if (std::system(command.c_str()) == 0) return candidate;
        }
        return std::nullopt;
    }();
    return found;
}

namespace {

std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

}  // namespace

std::optional<std::vector<std::string>> run_python_can_tool(const std::vector<std::string>& arguments) {
    const auto python = python_with_can();
    if (!python) return std::nullopt;
    std::string command = *python + " " + shell_quote(NARVO_SOURCE_DIR "/tests/logfile/python_can_tool.py");
    for (const auto& argument : arguments) command += " " + shell_quote(argument);
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string output;
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    const int status = ::pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path) {
    const std::string text = read_file_text(path);
    return {text.begin(), text.end()};
}

void write_file_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The stream buffer copied whole: a character-by-character read of a log of
// tens of megabytes takes seconds in the unoptimised test build.
std::string read_file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    return std::move(text).str();
}

std::uint64_t write_cut_blf(const std::filesystem::path& path, std::size_t frame_count, std::size_t kept_per_mille) {
    std::vector<CanFrame> frames;
    std::uint32_t seed = 11;
    for (std::size_t i = 0; i < frame_count; ++i) {
        std::vector<std::uint8_t> data(8);
        for (auto& byte : data) byte = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
        frames.push_back(new_can_frame(0x100 + static_cast<std::uint32_t>(i % 40), data, 1));
        frames.back().timestamp_us = i * 100;
    }
    if (!write_blf_frames(path, frames)) throw std::runtime_error("the BLF log could not be written");
    std::vector<std::uint8_t> bytes = read_file_bytes(path);
    const std::size_t cut = bytes.size() * kept_per_mille / 1000;
    // Containers follow the 144-byte file header, each padded to its size modulo 4.
    for (std::size_t at = 144; at + 12 <= bytes.size();) {
        const std::size_t size = std::size_t{bytes[at + 8]} | std::size_t{bytes[at + 9]} << 8 | std::size_t{bytes[at + 10]} << 16 | std::size_t{bytes[at + 11]} << 24;
        if (cut > at + 12 && cut < at + size) {
            bytes.resize(cut);
            write_file_bytes(path, bytes);
            return at + size - cut;
        }
        at += size + size % 4;
    }
    throw std::runtime_error("the cut falls between containers");
}

}  // namespace narvo::testing
