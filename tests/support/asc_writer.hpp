#pragma once

// An ASC log written line by line as a logger writes one: the header with its
// start of measurement, received and sent frames and error frames in time order, and
// the trigger block's end when the writer goes.

#include <concepts>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

namespace narvo::test {

class AscWriter {
public:
    explicit AscWriter(const std::filesystem::path& path) : out_(path) {
        out_ << "date Mon Dec 16 10:00:00.000 am 2024\nbase hex  timestamps absolute\ninternal events logged\n"
                "Begin Triggerblock Mon Dec 16 10:00:00.000 am 2024\n   0.000000 Start of measurement\n";
    }
    AscWriter(const AscWriter&) = delete;
    AscWriter& operator=(const AscWriter&) = delete;
    ~AscWriter() { out_ << "End TriggerBlock\n"; }

    // A data frame received at `seconds` on `bus`, its bytes in hex.
    template <std::integral... Byte>
    void frame(double seconds, int bus, int id, Byte... data) {
        data_frame(seconds, bus, id, "Rx", data...);
    }
    // A data frame the logger's own node sent.
    template <std::integral... Byte>
    void sent_frame(double seconds, int bus, int id, Byte... data) {
        data_frame(seconds, bus, id, "Tx", data...);
    }

    void error_frame(double seconds, int bus) { out_ << fmt::format("  {:.6f} {}  ErrorFrame\n", seconds, bus); }

private:
    template <std::integral... Byte>
    void data_frame(double seconds, int bus, int id, const char* direction, Byte... data) {
        out_ << fmt::format("  {:.6f} {}  {:X}             {}   d {}", seconds, bus, id, direction, sizeof...(data));
        ((out_ << fmt::format(" {:02X}", data)), ...);
        out_ << '\n';
    }

    std::ofstream out_;
};

}  // namespace narvo::test
