/*
 * Builds BLF byte streams by hand or through the writer, damages some of them, and checks which
 * frames, counts and warnings the reader gives. The small builders nest: a body goes into an
 * object, objects into a container, and containers into a stream that read_stream feeds to the
 * reader in pieces. A BlfReadContext carries the state between pieces: bytes taken out of
 * containers, counters and the frame sink. Reads of real files are compared with this stream read,
 * which serves as the reference for order, batches and counts.
 */
#include "logfile/blf/writer.hpp"
#include "logfile/blf/reader.hpp"
#include "logfile/asc/reader.hpp"
#include "logfile/import.hpp"
#include "can/fd_length.hpp"
#include "support/log_test_support.hpp"
#include "support/whole_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fmt/format.h>
#include <optional>
#include <random>
#include <sstream>
#include <zlib.h>

namespace narvo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the value in little-endian order. Bytes past the eighth are plain zeros, since shifting
// a 64-bit value by 64 or more is undefined; that lets put(b, 0, 16) write a reserved run.
void put(Bytes& b, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) b.push_back(i < 8 ? static_cast<std::uint8_t>(value >> (8 * i)) : std::uint8_t{0});
}

// An object: base header, flags and timestamp (when the header has room), then the body.
Bytes object(std::uint32_t type, const Bytes& body, std::uint32_t flags = 2, std::uint64_t stamp = 0,
             std::uint16_t header_size = 32) {
    Bytes b{'L', 'O', 'B', 'J'};
    put(b, header_size, 2);
    put(b, 1, 2);
    // The size covers header and body but no padding, so a 16-byte body under the default 32-byte
    // header gives 48.
    put(b, header_size + body.size(), 4);
    put(b, type, 4);
    // A 16-byte header ends after the type, so flags and stamp are ignored for it. A larger one,
    // such as 48, is filled with zeros up to the body.
    if (header_size >= 32) {
        put(b, flags, 4);
        put(b, 0, 4);
        put(b, stamp, 8);
        b.resize(header_size, 0);
    }
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Always 16 bytes: 8 of fields and 8 data bytes counting up from first, whatever the DLC says.
// Under a 32-byte header this makes the 48-byte object that the tests cut at known offsets.
Bytes can_body(std::uint16_t channel, std::uint8_t flags, std::uint8_t dlc, std::uint32_t id, std::uint8_t first = 0x11) {
    Bytes b;
    put(b, channel, 2);
    b.push_back(flags);
    b.push_back(dlc);
    put(b, id, 4);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(first + i));
    return b;
}

// Wraps bytes in an object of type 10. Method 2 compresses them with zlib; any other method number
// is written with the bytes left as they are, so a test can also name a method the reader does not
// take. A declared size of 0 means the real size, and another value lets the header contradict the
// contents.
Bytes container(const Bytes& contents, std::uint16_t method = 2, std::uint32_t declared = 0) {
    Bytes payload = contents;
    if (method == 2) {
        // compressBound gives the worst case, so compress2 has room; it then sets size to the
        // bytes used, and the payload shrinks to that.
        uLongf size = compressBound(static_cast<uLong>(contents.size()));
        payload.resize(size);
        compress2(payload.data(), &size, contents.data(), static_cast<uLong>(contents.size()), 1);
        payload.resize(size);
    }
    Bytes body;
    // These fields take 16 bytes and follow a 16-byte header, so the payload starts at offset 32
    // of the container. The tests that flip payload bytes or cut inside it count on this.
    put(body, method, 2);
    put(body, 0, 6);
    put(body, declared != 0 ? declared : contents.size(), 4);
    put(body, 0, 4);
    body.insert(body.end(), payload.begin(), payload.end());
    Bytes b = object(10, body, 0, 0, 16);
    // Pads with size % 4 bytes, which is not rounding up to a multiple of 4: 49 becomes 50 and 51
    // becomes 54. The walks over whole files step by the same sum. The size field was written
    // before and leaves the padding out.
    b.resize(b.size() + b.size() % 4, 0);
    return b;
}

// Joins the parts with nothing between them, so a part may be half an object or stray bytes.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The size field of the object that starts at `at`.
std::size_t object_size_at(const Bytes& bytes, std::size_t at) {
    // The field sits behind the signature (4 bytes), header size (2) and version (2), and is
    // little-endian. The bounds are not checked, so at + 11 must lie inside the bytes.
    return std::size_t{bytes[at + 8]} | std::size_t{bytes[at + 9]} << 8 | std::size_t{bytes[at + 10]} << 16 | std::size_t{bytes[at + 11]} << 24;
}

// Reads a byte stream in pieces of `piece` bytes, as a file reader does.
std::vector<CanFrame> read_stream(const Bytes& stream, BlfReadCounters* counters = nullptr, std::size_t piece = 1 << 20) {
    // The context and outer live across the pieces: an object cut by a piece's end waits in outer
    // until the next piece completes it.
    BlfReadContext context;
    Bytes outer;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        outer.insert(outer.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                     stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + piece)));
        read_blf_objects(outer, context);
    }
    // Passing true says that no more bytes will come, so a remainder is judged as cut or noise
    // instead of being waited for. The outer bytes go first, because they can still add to
    // context.inner, which is then closed in the same way.
    read_blf_objects(outer, context, true);
    walk_blf_objects(context.inner, context.counters, context.sink, true);
    if (counters) *counters = context.counters;
    return context.sink.take_frames();
}

// Bodies of the frame and error objects, field by field as their layouts are documented.
Bytes fd_body(std::uint16_t channel, std::uint8_t flags, std::uint32_t id, std::uint8_t fd_flags, const Bytes& data) {
    // The fields take 20 bytes and the data area is fixed at 64, hence the 84 at the end. Data
    // shorter than 64 bytes is followed by zeros, and the valid byte count tells where it stops.
    Bytes b;
    put(b, channel, 2);
    b.push_back(flags);
    b.push_back(can_fd_code_for_length(data.size()));
    put(b, id, 4);
    put(b, 0, 4);  // frame length
    b.push_back(0);  // arbitration bit count
    b.push_back(fd_flags);
    b.push_back(static_cast<std::uint8_t>(data.size()));
    put(b, 0, 5);
    b.insert(b.end(), data.begin(), data.end());
    b.resize(84, 0);
    return b;
}

Bytes fd64_body(std::uint8_t channel, std::uint8_t dlc, std::uint32_t id, std::uint32_t flags, std::uint8_t direction,
                const Bytes& data) {
    // The data starts at offset 40, behind the fields, and the direction byte is at 34. Unlike
    // fd_body there is no fixed data area, so the body ends with its last data byte.
    Bytes b{channel, dlc, static_cast<std::uint8_t>(data.size()), 0};
    put(b, id, 4);
    put(b, 0, 4);  // frame length
    put(b, flags, 4);
    put(b, 0, 16);  // bit timings, time offsets
    put(b, 0, 2);   // bit count
    b.push_back(direction);
    b.push_back(0);  // extension offset
    put(b, 0, 4);    // CRC
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Eight bytes with nothing but the channel set, so a frame read from it has no error details to
// describe.
Bytes error_body(std::uint16_t channel) {
    Bytes b;
    put(b, channel, 2);
    put(b, 0, 6);  // length, reserved
    return b;
}

Bytes error_ext_body(std::uint16_t channel, std::uint32_t flags, std::uint8_t ecc, std::uint8_t dlc, std::uint32_t id,
                     std::uint16_t flags_ext, const Bytes& data) {
    // The fields take 24 bytes and the data follows. The body is never shorter than 32 bytes, so
    // one without data still has an 8-byte data area of zeros.
    Bytes b;
    put(b, channel, 2);
    put(b, 0, 2);  // length
    put(b, flags, 4);
    b.push_back(ecc);
    b.push_back(5);  // bit position
    b.push_back(dlc);
    b.push_back(0);
    put(b, 11'300, 4);  // frame length in ns
    put(b, id, 4);
    put(b, flags_ext, 2);
    put(b, 0, 2);
    b.insert(b.end(), data.begin(), data.end());
    b.resize(std::max<std::size_t>(b.size(), 32), 0);
    return b;
}

Bytes fd_error64_body(std::uint8_t channel, std::uint16_t flags, std::uint8_t ecc, std::uint16_t code_ext,
                      std::uint16_t fd_flags, std::uint32_t id, const Bytes& data) {
    // The fields take 44 bytes before the data. Both the length code and the byte count come from
    // data.size(), so they agree with what follows.
    Bytes b{channel, can_fd_code_for_length(data.size()), static_cast<std::uint8_t>(data.size()), ecc};
    put(b, flags, 2);
    put(b, code_ext, 2);
    put(b, fd_flags, 2);
    b.push_back(0);  // extension offset
    b.push_back(0);
    put(b, id, 4);
    put(b, 0, 24);  // frame length, bit timings, time offsets, CRC
    put(b, 37, 2);  // error position (bit offset)
    put(b, 0, 2);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Values wrap after 255, so a long run starts over at 0.
Bytes counting(std::size_t length, std::uint8_t first = 0) {
    Bytes b(length);
    for (std::size_t i = 0; i < length; ++i) b[i] = static_cast<std::uint8_t>(first + i);
    return b;
}

// A frame as a line, with the error details of an error frame behind it.
std::string described(const CanFrame& frame) {
    std::string line = testing::frame_line(frame);
    if (frame.is_error) line += " | " + frame.describe_error();
    return line;
}

// One reader serves all lines, because a header line such as "base dec" changes how the lines
// after it are read. Lines that give no record add no frame.
std::vector<CanFrame> read_asc_text(const std::string& text) {
    std::vector<CanFrame> frames;
    AscLineReader reader;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (auto record = reader.read(line)) frames.push_back(log_record_to_frame(*record));
    }
    return frames;
}

// One object of each documented type, read from a stored and from a
// compressed container, gives the frame expected, and the same frame as the
// ASC line of the same event (where ASC has a form for it).
TEST(BlfReader, EachObjectTypeReadsAsItsAscLine) {
    // One event in two notations: object is the BLF form and asc the text form, while expected is
    // the frame both should give, with "-" for no data.
    struct Case {
        const char* name;
        Bytes object;
        const char* expected;
        const char* asc;  // nullptr: no ASC form holds it
        bool asc_lacks_data = false;  // the ASC line holds every field but the data bytes
    };
    // The columns of expected are time in microseconds, bus, id, extended, received, error, FD,
    // BRS, ESI, remote, length and data. Bit 31 of a stored id marks it as extended and is
    // dropped, so 0x9ABCDEF0 reads as 1ABCDEF0. Times round to the nearest microsecond:
    // 250'000'500 ns gives 250001 and 250'000'499 ns gives 250000.
    const Case cases[] = {
        {"CAN message", object(1, can_body(1, 0x00, 2, 0x123, 0x01), 2, 1'500'000'000), "1500000 1 123 0 1 0 0 0 0 0 2 0102",
         "1.500000 1 123 Rx d 2 01 02"},
        {"CAN message in base dec", object(1, can_body(1, 0x00, 2, 0x123, 0xFE), 2, 1'500'000'000),
         "1500000 1 123 0 1 0 0 0 0 0 2 FEFF", "base dec  timestamps absolute\n1.500000 1 291 Rx d 2 254 255"},
        {"extended, transmitted, nanoseconds rounded", object(1, can_body(2, 0x01, 8, 0x9ABCDEF0, 0x10), 2, 250'000'500),
         "250001 2 1ABCDEF0 1 0 0 0 0 0 0 8 1011121314151617", "0.250001 2 1ABCDEF0x Tx d 8 10 11 12 13 14 15 16 17"},
        {"extended id in base dec", object(1, can_body(2, 0x01, 1, 0x9ABCDEF0, 0x10), 2, 250'000'499),
         "250000 2 1ABCDEF0 1 0 0 0 0 0 0 1 10", "base dec\n0.250000 2 448585456x Tx d 1 16"},
        {"CAN message 2, remote: no payload, its DLC kept", object(86, concat({can_body(1, 0x80, 4, 0x100), Bytes(8, 0)}), 1, 200'000),
         "2000000 1 100 0 1 0 0 0 0 1 4 -", "2.000000 1 100 Rx r 4"},
        {"remote with DLC 15 asks for 8", object(1, can_body(3, 0x81, 15, 0x7FF), 2, 0), "0 3 7FF 0 0 0 0 0 0 1 8 -",
         "0.000000 3 7FF Tx r 8"},
        {"CAN FD message", object(100, fd_body(1, 0x00, 0x300, 0x03, counting(12)), 2, 3'000'000'000),
         "3000000 1 300 0 1 0 1 1 0 0 12 000102030405060708090A0B",
         "3.000000 CANFD 1 Rx 300 1 0 9 12 00 01 02 03 04 05 06 07 08 09 0a 0b"},
        {"CAN FD message 64", object(101, fd64_body(4, 10, 0x98DAF110, (1U << 12) | (1U << 14), 1, counting(16, 0xA0)), 2, 3'500'000'000),
         "3500000 4 18DAF110 1 0 0 1 0 1 0 16 A0A1A2A3A4A5A6A7A8A9AAABACADAEAF",
         "3.500000 CANFD 4 Tx 18DAF110x 0 1 a 16 a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af"},
        {"CAN FD message 64 in base dec", object(101, fd64_body(4, 10, 0x98DAF110, (1U << 12) | (1U << 14), 1, counting(16, 0xA0)), 2, 3'500'000'000),
         "3500000 4 18DAF110 1 0 0 1 0 1 0 16 A0A1A2A3A4A5A6A7A8A9AAABACADAEAF",
         "base dec\n3.500000 CANFD 4 Tx 417001744x 0 1 10 16 160 161 162 163 164 165 166 167 168 169 170 171 172 173 174 175"},
        {"CAN FD message 64, remote", object(101, fd64_body(2, 3, 0x55, 1U << 4, 0, {}), 2, 4'000'000'000),
         "4000000 2 55 0 1 0 0 0 0 1 3 -", "4.000000 2 55 Rx r 3"},
        {"CAN error", object(2, error_body(3), 2, 4'000'000'000), "4000000 3 0 0 1 1 0 0 0 0 0 - | Error Frame",
         "4.000000 3 ErrorFrame"},
        {"CAN error ext, SJA1000 code", object(73, error_ext_body(1, 0x1, 0xA2, 0, 0, 0, {}), 2, 3'501'000'000),
         "3501000 1 0 0 1 1 0 0 0 0 0 - | Stuff Error \u00B7 Rx \u00B7 ID.28-ID.21", "3.501000 1 ErrorFrame ECC: 10100010"},
        {"CAN error ext, CAN-core code", object(73, error_ext_body(2, 0xE, 0x82, 0, 0, 0x20A2, {}), 2, 4'501'000'000),
         "4501000 2 0 0 1 1 0 0 0 0 0 - | Stuff Error \u00B7 Rx",
         "4.501000 2 ErrorFrame Flags = 0xe CodeExt = 0x20a2 Code = 0x82 ID = 0 DLC = 0 Position = 5 Length = 11300"},
        {"CAN error ext, damaged frame kept", object(73, error_ext_body(1, 0x3, 0x05, 3, 0x98DAF110, 0x3104, counting(8, 0x11)), 2, 5'000'000'000),
         "5000000 1 18DAF110 1 0 1 0 0 0 0 3 111213 | CRC Error \u00B7 Tx",
         "5.000000 1 ErrorFrame Flags = 0x3 CodeExt = 0x3104 Code = 0x5 ID = 417001744x DLC = 3 Position = 5", true},
        {"CAN error ext, channel only", object(73, Bytes{7, 0}, 2, 6'000'000'000), "6000000 7 0 0 1 1 0 0 0 0 0 - | Error Frame",
         "6.000000 7 ErrorFrame"},
        {"CAN FD error 64", object(104, fd_error64_body(5, 0, 0, 0, 0, 0, {}), 2, 7'000'000'000),
         "7000000 5 0 0 1 1 0 0 0 0 0 - | Error Frame", "7.000000 CANFD 5 Rx ErrorFrame Not Acknowledge error, dominant error flag"},
        {"CAN FD error 64, data phase", object(104, fd_error64_body(6, 0x2, 0x00, 0x3000 | (4 << 6), 0xD0, 0x123, counting(12)), 2, 8'000'000'000),
         "8000000 6 123 0 0 1 1 1 0 0 12 000102030405060708090A0B | CRC Error \u00B7 Tx", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Method 0 stores the object as it is and method 2 compresses it; the frame must not
        // depend on which was used.
        for (const std::uint16_t method : std::initializer_list<std::uint16_t>{0, 2}) {
            BlfReadCounters counters;
            const auto frames = read_stream(container(c.object, method), &counters);
            ASSERT_EQ(frames.size(), 1U) << "method " << method;
            EXPECT_EQ(described(frames[0]), c.expected) << "method " << method;
            EXPECT_EQ(counters.skipped, 0U);
            if (c.asc == nullptr) continue;
            const auto asc = read_asc_text(c.asc);
            ASSERT_EQ(asc.size(), 1U) << c.asc;
            // Works on a copy, so that the payload can be dropped where the ASC line cannot carry
            // it, before the two frames are compared in full.
            CanFrame blf = frames[0];
            if (c.asc_lacks_data) blf.set_data({});
            EXPECT_EQ(described(asc[0]), described(blf)) << c.asc;
            EXPECT_TRUE(asc[0] == blf) << "every field, error details included";
        }
    }
}

// A log cut as a logger killed mid-write leaves it: every object that lies
// whole before the cut is read, what is cut is counted, and a cut inside a
// container is reported with the bytes it lacks. The cuts fall where the
// answer changes kind: in the file header, at each container's start, inside
// its header before and after the signature and the size, at its data's
// first bytes, across its data and one byte before its end, and at the end.
TEST(BlfReader, CutFilesKeepEveryWholeObjectBeforeTheCut) {
    // The data comes from a fixed generator, so each run cuts the same file. Its top byte is taken
    // because the low bits of such a generator repeat after short cycles. Data that hardly
    // compresses keeps the containers long enough for the cuts inside them to differ.
    std::vector<CanFrame> frames;
    std::uint32_t seed = 7;
    for (std::uint32_t i = 0; i < 9'000; ++i) {
        std::vector<std::uint8_t> data(8);
        for (auto& byte : data) byte = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
        frames.push_back(new_can_frame(0x100 + i % 50, data, 1));
        frames.back().timestamp_us = i * 100;
    }
    testing::TempDir dir;
    ASSERT_TRUE(write_blf_frames(dir / "whole.blf", frames).has_value());
    const Bytes whole = testing::read_file_bytes(dir / "whole.blf");
    struct Container {
        // The offset of the container in the file, its size without padding, and the size of its
        // contents once inflated.
        std::size_t start, size, contents;
    };
    std::vector<Container> containers;
    // Containers start after the 144-byte file header, and 32 bytes must remain for a container's
    // own fields to be readable.
    for (std::size_t at = 144; at + 32 <= whole.size();) {
        const std::size_t size = std::size_t{whole[at + 8]} | std::size_t{whole[at + 9]} << 8 | std::size_t{whole[at + 10]} << 16 | std::size_t{whole[at + 11]} << 24;
        // The uncompressed size is at offset 24, behind the 16-byte header and 8 bytes of method
        // and reserved space. Three of its four bytes are enough for contents below 16 MiB.
        containers.push_back({at, size, std::size_t{whole[at + 24]} | std::size_t{whole[at + 25]} << 8 | std::size_t{whole[at + 26]} << 16});
        at += size + size % 4;
    }
    ASSERT_GE(containers.size(), 3U);
    // What zlib inflates, on its own, from the first bytes of a compressed stream.
    const auto inflatable = [](const std::uint8_t* bytes, std::size_t count) {
        // Z_SYNC_FLUSH makes zlib hand out as much as the input allows even though the stream is
        // incomplete. The 256 KiB buffer must hold a whole container's contents, or the count
        // would come out too low.
        z_stream stream{};
        inflateInit(&stream);
        Bytes out(256 * 1024);
        stream.next_in = const_cast<std::uint8_t*>(bytes);
        stream.avail_in = static_cast<uInt>(count);
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        inflate(&stream, Z_SYNC_FLUSH);
        const std::size_t produced = out.size() - stream.avail_out;
        inflateEnd(&stream);
        return produced;
    };
    std::vector<std::size_t> cuts = {0, 100, whole.size()};
    for (const auto& c : containers) {
        // The low offsets surround the fields: 3 and 4 the end of the signature, 11 and 12 the end
        // of the size, 32 and 33 the start of the data. The rest spread over the data by fifths,
        // up to the last byte.
        for (const std::size_t at : {std::size_t{0}, std::size_t{3}, std::size_t{4}, std::size_t{11}, std::size_t{12}, std::size_t{32},
                                     std::size_t{33}, std::size_t{80}, c.size / 5, 2 * c.size / 5, 3 * c.size / 5, 4 * c.size / 5,
                                     c.size - 1}) {
            cuts.push_back(c.start + at);
        }
    }
    std::ranges::sort(cuts);
    // unique removes only neighbouring duplicates, so the list has to be sorted first.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::size_t cut_inside_containers = 0;
    int long_pieces = 0;  // cuts that leave more of an object than its signature
    for (const std::size_t cut : cuts) {
        SCOPED_TRACE(cut);
        std::size_t contents = 0;  // inflated bytes that the cut file still holds
        std::optional<std::uint64_t> unread;
        std::uint64_t cut_headers = 0;
        // Works out the expected result from the whole file alone. Containers that end before the
        // cut count in full, and at most one container can hold the cut.
        for (const auto& c : containers) {
            if (cut >= c.start + c.size) {
                contents += c.contents;
            } else if (cut > c.start) {
                const std::size_t present = cut - c.start;
                // From 12 bytes on, the size field is complete and the missing bytes can be
                // stated: a container of 1000 bytes cut at 12 lacks 988. With 4 to 11 bytes only
                // the signature is known, which counts as one cut object. Fewer bytes are not
                // recognised at all.
                if (present >= 12) unread = c.size - present;
                else if (present >= 4) cut_headers = 1;
                if (present > 32) contents += inflatable(whole.data() + c.start + 32, present - 32);
            }
        }
        const Bytes stream(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        BlfReadCounters counters;
        const auto read = read_stream(stream, &counters, 1 << 16);
        // Each object written for these frames takes 48 bytes, a 32-byte header and a 16-byte
        // body. With 100 bytes inflated, two objects are whole and 4 bytes are left, just enough
        // to be known as a third one cut short.
        const std::size_t whole_objects = contents / 48;
        ASSERT_EQ(read.size(), whole_objects);
        EXPECT_EQ(testing::frame_lines(read),
                  testing::frame_lines(std::vector<CanFrame>(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(whole_objects))));
        // A piece of an object shorter than its signature is not known as one.
        EXPECT_EQ(counters.skipped, (contents % 48 >= 4 ? 1U : 0U) + cut_headers);
        if (contents % 48 >= 4) ++long_pieces;
        // Cutting does no other harm to the file, so nothing may be skipped for any other reason.
        EXPECT_EQ(counters.cut_objects, counters.skipped);
        const auto warnings = blf_read_warnings(counters);
        if (unread) {
            ++cut_inside_containers;
            ASSERT_FALSE(warnings.empty());
            EXPECT_EQ(warnings[0], fmt::format("Log file ends inside a compressed container: {} bytes unread", *unread));
        } else {
            EXPECT_EQ(counters.unread_bytes, 0U);
        }
        // The same through a real file and the import every reader of the program uses.
        testing::write_file_bytes(dir / "cut.blf", stream);
        const auto imported = run_cli_log_import(dir / "cut.blf");
        ASSERT_TRUE(imported.has_value()) << imported.error();
        EXPECT_EQ(testing::frame_lines(imported->frames), testing::frame_lines(read));
        EXPECT_EQ(imported->skipped, counters.skipped);
        EXPECT_EQ(imported->warnings, warnings);
    }
    // Nine of the 13 offsets per container leave its size field whole; asking for 8 allows for
    // offsets that coincide.
    EXPECT_GE(cut_inside_containers, 8 * containers.size()) << "most cuts fall inside a container";
    EXPECT_GT(long_pieces, 0) << "a cut leaves a piece longer than a signature";
}

// A container that cannot be read takes the continuation of the object that
// waits for it: that object is dropped and counted, never completed with the
// bytes of the next container.
TEST(BlfReader, AnObjectWhoseContinuationIsLostIsCountedNotPatched) {
    // Object b is split 20 bytes in: its beginning ends the first container, and the rest opens
    // the damaged one, in front of c.
    const Bytes a = object(1, can_body(1, 0, 8, 0x1));
    const Bytes b = object(1, can_body(1, 0, 8, 0x2));
    const Bytes c = object(1, can_body(1, 0, 8, 0x3));
    Bytes damaged = container(concat({Bytes(b.begin() + 20, b.end()), c}));
    // The payload starts at 32 with the two-byte zlib header, so 36 lies in the compressed data
    // itself.
    damaged[36] ^= 0xFF;  // inside the deflate data
    const Bytes stream = concat({container(concat({a, Bytes(b.begin(), b.begin() + 20)})), damaged,
                                 container(object(1, can_body(1, 0, 8, 0x4)))});
    BlfReadCounters counters;
    const auto frames = read_stream(stream, &counters);
    ASSERT_EQ(frames.size(), 2U);
    EXPECT_EQ(frames[0].id, 0x1U);
    EXPECT_EQ(frames[1].id, 0x4U);
    EXPECT_EQ(counters.damaged_containers, 1U);
    EXPECT_EQ(counters.cut_objects, 1U);
    // The container and the cut object b count one each. The lost c adds nothing, as it was never
    // seen as an object.
    EXPECT_EQ(counters.skipped, 2U);
    EXPECT_EQ(blf_read_warnings(counters),
              (std::vector<std::string>{"Skipped 2 BLF objects that could not be read (1 damaged containers, 1 objects cut short)"}));
}

TEST(BlfReader, DecodesObjectsOutsideContainersWithTheirTimestampUnits) {
    // Flag value 1 means a stamp in units of 10 microseconds, so 123 becomes 1,230; value 2 means
    // nanoseconds. The third object has a 48-byte header, which shows that the body is found by
    // the header size and not at a fixed 32.
    const Bytes stream = concat({object(1, can_body(3, 0x01, 2, 0x80000123), 1, 123),
                                 object(86, can_body(1, 0x80, 15, 0x10), 2, 1'999),
                                 object(1, can_body(2, 0, 4, 0x20), 2, 5'000'000, 48)});
    const auto frames = read_stream(stream);
    ASSERT_EQ(frames.size(), 3U);
    EXPECT_EQ(frames[0].timestamp_us, 1'230U);
    EXPECT_EQ(frames[0].id, 0x123U);
    EXPECT_TRUE(frames[0].is_extended) << "bit 31, not the size of the id";
    EXPECT_FALSE(frames[0].is_rx);
    EXPECT_EQ(frames[0].bus, 3U);
    EXPECT_EQ(frames[0].data_hex(), "11 12");
    EXPECT_EQ(frames[1].timestamp_us, 2U) << "1,999 ns is 2 us to the nearest";
    EXPECT_TRUE(frames[1].is_remote);
    EXPECT_EQ(frames[1].dlc, 8U) << "DLC 15 asks for 8 bytes";
    EXPECT_EQ(frames[2].timestamp_us, 5'000U) << "header size 48: body found at 48";
    EXPECT_EQ(frames[2].data_hex(), "11 12 13 14");
}

TEST(BlfReader, FdObjectsKeepAtMostWhatTheyHold) {
    // Built by hand because fd_body could not state a false length. The flags fall at offset 13
    // and the byte count at 14, and the data fills 20 to 83. The count of 70 claims more than the
    // 64 bytes of the data area.
    Bytes fd;
    put(fd, 1, 2);
    fd.push_back(0);
    fd.push_back(15);
    put(fd, 0x55, 4);
    put(fd, 0, 5);
    fd.push_back(0x07);  // EDL, BRS, ESI
    fd.push_back(70);    // valid data bytes beyond 64
    put(fd, 0, 5);
    for (int i = 0; i < 64; ++i) fd.push_back(static_cast<std::uint8_t>(i));
    // Here the claim of 64 fits a frame, but the object ends after 60 data bytes. The resizes move
    // to the direction at 34 and to the data at 40, with zeros in between.
    Bytes fd64;
    fd64.push_back(5);   // channel
    fd64.push_back(15);  // dlc
    fd64.push_back(64);  // valid data bytes, but only 60 follow
    fd64.push_back(0);
    put(fd64, 0x80000077, 4);
    put(fd64, 0, 4);
    put(fd64, (1U << 12) | (1U << 13), 4);
    fd64.resize(34, 0);
    fd64.push_back(1);  // transmitted
    fd64.resize(40, 0);
    for (int i = 0; i < 60; ++i) fd64.push_back(static_cast<std::uint8_t>(0xC0 + i));
    BlfReadCounters counters;
    // The last body is one byte short of the 84 an object of type 100 needs, so it is skipped and
    // gives no frame with missing data.
    const auto frames = read_stream(concat({object(100, fd), object(101, fd64), object(100, Bytes(83, 0))}), &counters);
    ASSERT_EQ(frames.size(), 2U);
    EXPECT_EQ(frames[0].data().size(), 64U);
    EXPECT_TRUE(frames[0].is_fd && frames[0].is_brs && frames[0].is_esi);
    EXPECT_EQ(frames[1].bus, 5U);
    EXPECT_EQ(frames[1].data().size(), 60U) << "the bytes the object holds, nothing past its end";
    EXPECT_TRUE(frames[1].is_fd && frames[1].is_brs && !frames[1].is_esi && !frames[1].is_rx && frames[1].is_extended);
    EXPECT_EQ(counters.skipped, 1U) << "an FD body of 83 bytes";
}

TEST(BlfReader, DamagedContainersAreSkippedAndLaterFramesKept) {
    Bytes corrupt = container(object(1, can_body(1, 0, 8, 1)));
    corrupt[40] ^= 0xFF;  // inside the deflate data
    Bytes truncated = container(Bytes(200, 0));
    // The size field is rewritten to match the shortened container, so the fault lies in the zlib
    // stream and not in the framing. One byte is enough, because 200 zeros compress to so little
    // that the size stays below 256.
    truncated.resize(truncated.size() - 12);
    truncated[8] = static_cast<std::uint8_t>(truncated.size());  // a consistent size with a cut stream
    Bytes wrong_check = container(object(1, can_body(1, 0, 8, 0x104)));
    // A zlib stream ends with a checksum of its contents. The last byte is found through the size
    // field, since the vector's end may be padding. The data inflates correctly here, and the
    // container must still be refused.
    wrong_check[object_size_at(wrong_check, 0) - 1] ^= 0x01;  // the stream's check value, its deflate data sound
    // Five containers fail, each for its own reason: damaged data, the unknown method 1, a
    // declared size one byte above 64 MiB, a cut stream and a wrong checksum. The sound ones stand
    // first and last, so reading has to go on past all five.
    const Bytes stream = concat({container(object(1, can_body(1, 0, 8, 0x100))), corrupt,
                                 container(object(1, can_body(1, 0, 8, 0x101)), 1),
                                 container(object(1, can_body(1, 0, 8, 0x102)), 2, 64U * 1024 * 1024 + 1), truncated,
                                 wrong_check, container(object(1, can_body(1, 0, 8, 0x103)), 0)});
    BlfReadCounters counters;
    const auto frames = read_stream(stream, &counters);
    ASSERT_EQ(frames.size(), 2U);
    EXPECT_EQ(frames[0].id, 0x100U);
    EXPECT_EQ(frames[1].id, 0x103U) << "a stored (method 0) container";
    EXPECT_EQ(counters.skipped, 5U);
    EXPECT_EQ(counters.frames, 2U);
}

TEST(BlfReader, ObjectsAndSignaturesSplitAcrossBoundariesAreReadOnce) {
    const Bytes a = object(1, can_body(1, 0, 8, 0x1));
    const Bytes b = object(1, can_body(1, 0, 8, 0x2));
    // Each object has 48 bytes, so the cut at 60 leaves 12 bytes of b in the first container, and
    // the second one begins in the middle of an object.
    const Bytes both = concat({a, b});
    // One object cut across two containers.
    const Bytes stream = concat({container(Bytes(both.begin(), both.begin() + 60)), container(Bytes(both.begin() + 60, both.end()))});
    EXPECT_EQ(read_stream(stream).size(), 2U);
    // Every piece size, so a piece ends with the first bytes of a signature.
    const Bytes plain = concat({Bytes{0, 0, 0}, a, Bytes{'L', 'O', 'B'}, b});
    for (std::size_t piece = 1; piece < 20; ++piece) EXPECT_EQ(read_stream(plain, nullptr, piece).size(), 2U) << piece;
}

TEST(BlfReader, ObjectSizeOutOfBoundsIsNoise) {
    Bytes huge = object(1, can_body(1, 0, 8, 0x9));
    huge[8] = 0xFF, huge[9] = 0xFF, huge[10] = 0xFF, huge[11] = 0x7F;  // 2 GiB
    Bytes tiny = object(1, can_body(1, 0, 8, 0x8));
    // A size of 8 is less than the 16 bytes of the base header. Stepping by it would land inside
    // the object.
    tiny[8] = 8, tiny[9] = tiny[10] = tiny[11] = 0;
    Bytes past_end = object(1, can_body(1, 0, 8, 0x7));
    // The size becomes 0x1000. While more bytes may come, the reader could still wait for them, so
    // the object behind it can be certain to appear only after the final call.
    past_end[8] = 0x00, past_end[9] = 0x10;  // 4 KiB, past the end of the stream
    // The reader has to find the next signature by searching, since none of the three false sizes
    // may be used to step forward.
    const auto frames = read_stream(concat({huge, tiny, object(1, can_body(1, 0, 8, 0x6)), past_end,
                                            object(1, can_body(1, 0, 8, 0x5))}));
    ASSERT_EQ(frames.size(), 2U) << "a size running past the end is noise once the stream ended";
    EXPECT_EQ(frames[0].id, 0x6U);
    EXPECT_EQ(frames[1].id, 0x5U);
}

TEST(BlfReader, WindowSinksHandOverBatchesOf65536) {
    // One frame more than a batch holds, so a full batch and a remainder of one are both handed
    // over.
    std::vector<CanFrame> frames(65'537, new_can_frame(0x42, std::vector<std::uint8_t>{1, 2}, 1));
    testing::TempDir dir;
    ASSERT_TRUE(write_blf_frames(dir / "batches.blf", frames).has_value());
    std::vector<std::size_t> batches;
    BlfReadContext context{{}, {}, BlfFrameSink([&](std::vector<CanFrame>&& batch) { batches.push_back(batch.size()); })};
    ASSERT_TRUE(read_blf_file(dir / "batches.blf", context).has_value());
    EXPECT_EQ(batches, (std::vector<std::size_t>{65'536, 1}));
    // With a default sink no batches are handed out; the frames gather in it until take_frames.
    BlfReadContext whole;
    ASSERT_TRUE(read_blf_file(dir / "batches.blf", whole).has_value());
    EXPECT_EQ(whole.sink.take_frames().size(), 65'537U);

    // Lists from a source: each batch is read into the very list it gave
    // (memory made ready for it), emptied first; the batches stay the same.
    std::vector<const CanFrame*> given;
    std::vector<const CanFrame*> handed;
    batches.clear();
    BlfReadContext sourced{{}, {}, BlfFrameSink(
                                       [&](std::vector<CanFrame>&& batch) {
                                           batches.push_back(batch.size());
                                           handed.push_back(batch.data());
                                       },
                                       [&] {
                                           // The three frames already in the list would show up in
                                           // the batch sizes if the sink did not empty it. The
                                           // reserve keeps the list from moving while it fills, so
                                           // the address noted here can be compared with the one
                                           // handed back.
                                           std::vector<CanFrame> list(3, frames.front());
                                           list.reserve(BlfFrameSink::kBatchFrames);
                                           given.push_back(list.data());
                                           return list;
                                       })};
    ASSERT_TRUE(read_blf_file(dir / "batches.blf", sourced).has_value());
    EXPECT_EQ(batches, (std::vector<std::size_t>{65'536, 1}));
    // The source may be asked for more lists than there are batches; only the first two must come
    // back, in order.
    ASSERT_GE(given.size(), 2U);
    EXPECT_EQ(handed, (std::vector<const CanFrame*>{given[0], given[1]}));
}

// A log of several MiB (its containers read ahead of the decoding): classic
// and FD frames with data that barely compresses.
const std::vector<CanFrame>& large_log_frames() {
    // Static, so the 100'000 frames are built once and shared by the tests that use them.
    static const std::vector<CanFrame> frames = [] {
        std::vector<CanFrame> list;
        std::uint32_t seed = 99;
        for (std::uint32_t i = 0; i < 100'000; ++i) {
            // Every third frame carries 32 bytes and the others 8, so objects of different sizes
            // meet the container boundaries.
            std::vector<std::uint8_t> data(i % 3 == 0 ? 32 : 8);
            for (auto& byte : data) byte = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
            list.push_back(new_can_frame(0x100 + i % 700, data, 1 + i % 2));
            list.back().timestamp_us = i * 50;
        }
        return list;
    }();
    return frames;
}

// Where each container of a BLF file starts.
std::vector<std::size_t> container_starts(const Bytes& file) {
    // Steps from size field to size field without looking at signatures, so it suits only an
    // undamaged file with nothing but containers behind its 144-byte header.
    std::vector<std::size_t> starts;
    for (std::size_t at = 144; at + 32 <= file.size();) {
        starts.push_back(at);
        const std::size_t size = object_size_at(file, at);
        at += size + size % 4;
    }
    return starts;
}

// A whole file read by read_blf_file into batches, as the program's readers take it.
struct FileRead {
    std::vector<CanFrame> frames;
    std::vector<std::size_t> batches;
    BlfReadCounters counters;
};

// Each batch is noted by size and its frames appended, so frames holds the file's order and
// batches the way it was split. An empty keep_reading reads to the end. A failed read is reported
// here, and the caller still gets what arrived before it.
FileRead read_whole_file(const std::filesystem::path& path, const std::function<bool(std::uint64_t)>& keep_reading = {}) {
    FileRead read;
    BlfReadContext context{{}, {}, BlfFrameSink([&](std::vector<CanFrame>&& batch) {
        read.batches.push_back(batch.size());
        read.frames.insert(read.frames.end(), batch.begin(), batch.end());
    })};
    EXPECT_TRUE(read_blf_file(path, context, keep_reading).has_value());
    read.counters = context.counters;
    return read;
}

// Compares field by field, so a failure names the counter that differs.
void expect_same_counters(const BlfReadCounters& a, const BlfReadCounters& b) {
    EXPECT_EQ(a.skipped, b.skipped);
    EXPECT_EQ(a.frames, b.frames);
    EXPECT_EQ(a.damaged_containers, b.damaged_containers);
    EXPECT_EQ(a.cut_objects, b.cut_objects);
    EXPECT_EQ(a.unread_bytes, b.unread_bytes);
}

// The file read, its containers inflated ahead on a second thread, gives
// every frame in file order, the same batches and the same counts as the
// byte stream read on one thread, for sound and damaged files alike.
TEST(BlfReader, FileReadsGiveWhatTheStreamReadGivesInOrder) {
    const auto& frames = large_log_frames();
    testing::TempDir dir;
    ASSERT_TRUE(write_blf_frames(dir / "large.blf", frames).has_value());
    const Bytes whole = testing::read_file_bytes(dir / "large.blf");
    ASSERT_GT(whole.size(), 2U << 20) << "several pieces of 1 MiB";
    const auto starts = container_starts(whole);
    // Damage in the middle leaves containers on both sides, so the tests see what is kept before
    // it and after it.
    const std::size_t middle = starts[starts.size() / 2];

    Bytes corrupt = whole;
    corrupt[middle + 200] ^= 0xFF;  // inside the deflate data of a container in the middle
    Bytes wrong_check = whole;
    // The last byte of the container's zlib stream is part of its checksum, so the contents still
    // inflate and only the check fails.
    wrong_check[middle + object_size_at(whole, middle) - 1] ^= 0x01;  // that container's check value, its deflate data sound
    Bytes zeroed_header = whole;
    // Clears the 16-byte base header with signature and size. The container can no longer be
    // recognised, and the next one has to be found by searching.
    std::fill_n(zeroed_header.begin() + static_cast<std::ptrdiff_t>(middle), 16, 0);
    Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(middle + 5000));
    Bytes outside = whole;
    // The large log uses the ids 0x100 to 0x3BB, so 0x7AB and 0x7AC can only come from these two
    // objects.
    const Bytes loose = concat({object(1, can_body(1, 0, 8, 0x7AB), 2, 1), object(1, can_body(2, 0, 8, 0x7AC), 2, 2)});
    outside.insert(outside.begin() + static_cast<std::ptrdiff_t>(middle), loose.begin(), loose.end());
    const std::vector<std::pair<const char*, const Bytes*>> files{
        {"sound", &whole},          {"corrupt", &corrupt},           {"wrong check value", &wrong_check},
        {"zeroed header", &zeroed_header}, {"cut", &cut}, {"objects outside", &outside}};
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        testing::write_file_bytes(dir / "case.blf", *bytes);
        // The reference read: the same 1 MiB pieces on this thread, with one sink that keeps all
        // frames, closed by the two final calls in the same order as in read_stream.
        BlfReadContext stream_context{{}, {}, {}};
        Bytes outer;
        for (std::size_t at = 0; at < bytes->size(); at += 1 << 20) {
            outer.insert(outer.end(), bytes->begin() + static_cast<std::ptrdiff_t>(at),
                         bytes->begin() + static_cast<std::ptrdiff_t>(std::min(bytes->size(), at + (1 << 20))));
            read_blf_objects(outer, stream_context);
        }
        read_blf_objects(outer, stream_context, true);
        walk_blf_objects(stream_context.inner, stream_context.counters, stream_context.sink, true);
        const std::vector<CanFrame> expected = stream_context.sink.take_frames();

        std::vector<std::uint64_t> pieces;
        // Reads the file without and with a keep_reading that always agrees; asking it must change
        // nothing in the result.
        for (const auto& read : {read_whole_file(dir / "case.blf"), read_whole_file(dir / "case.blf", [&](std::uint64_t bytes_read) {
                                     pieces.push_back(bytes_read);
                                     return true;
                                 })}) {
            ASSERT_EQ(read.frames.size(), expected.size());
            EXPECT_TRUE(read.frames == expected);
            expect_same_counters(read.counters, stream_context.counters);
            // Full batches first, then the remainder: 100'000 frames give 65'536 and 34'464.
            // Without a remainder there is no empty last batch.
            std::vector<std::size_t> batches(expected.size() / BlfFrameSink::kBatchFrames, BlfFrameSink::kBatchFrames);
            if (expected.size() % BlfFrameSink::kBatchFrames != 0) batches.push_back(expected.size() % BlfFrameSink::kBatchFrames);
            EXPECT_EQ(read.batches, batches);
        }
        // Rounded up to whole pieces, so a file of 2.5 MiB makes three calls. The callback gets
        // the running total, and so its last value is the file size.
        ASSERT_EQ(pieces.size(), (bytes->size() + (1 << 20) - 1) >> 20);
        EXPECT_EQ(pieces.back(), bytes->size());
    }

    // What the damage costs: the sound file gives every frame; a corrupt
    // container in the middle loses its own frames (and the one it finishes)
    // and nothing around it; the objects outside containers come in file order.
    EXPECT_TRUE(read_whole_file(dir / "large.blf").frames == frames);
    for (const auto& [name, bytes] : {std::pair{"corrupt", &corrupt}, std::pair{"wrong check value", &wrong_check}}) {
        SCOPED_TRACE(name);
        testing::write_file_bytes(dir / "damaged.blf", *bytes);
        const FileRead damaged = read_whole_file(dir / "damaged.blf");
        EXPECT_EQ(damaged.counters.damaged_containers, 1U);
        // Timestamps differ from frame to frame, so the first mismatch is exactly where the gap
        // begins. If the loss is one unbroken run, everything after it equals the original shifted
        // by the number of lost frames.
        std::size_t first_lost = 0;
        while (first_lost < damaged.frames.size() && damaged.frames[first_lost] == frames[first_lost]) ++first_lost;
        const std::size_t lost = frames.size() - damaged.frames.size();
        EXPECT_GT(lost, 1'000U);
        EXPECT_LT(lost, 4'000U) << "one container's frames";
        EXPECT_TRUE(std::equal(damaged.frames.begin() + static_cast<std::ptrdiff_t>(first_lost), damaged.frames.end(),
                               frames.begin() + static_cast<std::ptrdiff_t>(first_lost + lost)));
    }
    testing::write_file_bytes(dir / "outside.blf", outside);
    const FileRead with_loose = read_whole_file(dir / "outside.blf");
    ASSERT_EQ(with_loose.frames.size(), frames.size() + 2);
    const auto loose_at = std::find_if(with_loose.frames.begin(), with_loose.frames.end(),
                                       [](const CanFrame& frame) { return frame.id == 0x7AB; });
    ASSERT_NE(loose_at, with_loose.frames.end());
    EXPECT_EQ((loose_at + 1)->id, 0x7ACU);
    // The position is checked against a stream read that ends where the loose objects were
    // inserted. A frame whose object runs on into the next container is completed only there, and
    // so comes after them.
    EXPECT_EQ(static_cast<std::size_t>(loose_at - with_loose.frames.begin()),
              read_stream(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(middle))).size())
        << "right after the objects that lie whole before them";
    EXPECT_EQ(std::vector<CanFrame>(with_loose.frames.begin(), loose_at),
              std::vector<CanFrame>(frames.begin(), frames.begin() + (loose_at - with_loose.frames.begin())));
}

// A read stopped by keep_reading ends there: the sink holds exactly what the
// pieces read until then gave, nothing the read-ahead had inflated beyond
// them, and keep_reading is not asked again. A sink that throws mid-file ends
// the read with its exception; the reading thread is joined either way.
TEST(BlfReader, AFileReadStoppedEarlyOrThrownOutOfEndsThere) {
    testing::TempDir dir;
    ASSERT_TRUE(write_blf_frames(dir / "large.blf", large_log_frames()).has_value());
    const Bytes whole = testing::read_file_bytes(dir / "large.blf");
    const std::size_t pieces = (whole.size() + (1 << 20) - 1) >> 20;
    // The reference context and outer are kept over the whole loop: each round adds one piece to
    // them, while the file is read afresh from its start.
    BlfReadContext stream_context;
    std::vector<CanFrame> read_so_far;
    Bytes outer;
    // Stops short of the last piece, so each piece is a full MiB and the totals below are exact
    // multiples.
    for (std::size_t stop_after = 1; stop_after < pieces; ++stop_after) {
        SCOPED_TRACE(stop_after);
        const std::size_t at = (stop_after - 1) << 20;
        outer.insert(outer.end(), whole.begin() + static_cast<std::ptrdiff_t>(at),
                     whole.begin() + static_cast<std::ptrdiff_t>(std::min(whole.size(), at + (1 << 20))));
        // No final call follows, because a stopped read has not reached the end of the file: an
        // object still waiting for bytes must not be counted as cut.
        read_blf_objects(outer, stream_context);

        BlfReadContext context;
        std::size_t asked = 0;
        const auto read = read_blf_file(dir / "large.blf", context, [&](std::uint64_t bytes_read) {
            // Counts the call and checks the total at once: the third call must report 3 << 20
            // bytes. A call after the refusal would push asked beyond stop_after.
            EXPECT_EQ(bytes_read, std::uint64_t{++asked} << 20);
            return asked < stop_after;
        });
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(asked, stop_after);
        // take_frames hands over only what came since the previous round, so the frames are added
        // up to match a read from the start.
        const auto streamed = stream_context.sink.take_frames();
        read_so_far.insert(read_so_far.end(), streamed.begin(), streamed.end());
        EXPECT_TRUE(context.sink.take_frames() == read_so_far);
        expect_same_counters(context.counters, stream_context.counters);
    }

    // A type of its own, so the expected exception cannot be mistaken for one thrown elsewhere.
    struct SinkFailure {};
    std::size_t batches = 0;
    BlfReadContext context{{}, {}, BlfFrameSink([&](std::vector<CanFrame>&&) {
        // The log fills more than one batch, so the throw comes while the file is still being
        // read. A count of 1 afterwards shows that no further batch was handed to the sink.
        if (++batches == 1) throw SinkFailure{};
    })};
    EXPECT_THROW((void)read_blf_file(dir / "large.blf", context), SinkFailure);
    EXPECT_EQ(batches, 1U);
    EXPECT_EQ(read_whole_file(dir / "large.blf").frames.size(), large_log_frames().size()) << "the file reads again";
}

// Random damage to a valid file: flipped, zeroed and duplicated bytes, cuts.
// The reader never fails, never reads out of bounds (run under the sanitizers)
// and keeps the frames of containers it could read.
TEST(BlfReader, SurvivesRandomMutations) {
    std::vector<CanFrame> frames;
    for (std::uint32_t i = 0; i < 3'000; ++i) {
        std::vector<std::uint8_t> data(i % 3 == 0 ? 24 : 8, static_cast<std::uint8_t>(i));
        frames.push_back(new_can_frame(i & 0x7FF, data, 1 + i % 3));
        frames.back().timestamp_us = i * 100;
    }
    testing::TempDir dir;
    ASSERT_TRUE(write_blf_frames(dir / "valid.blf", frames).has_value());
    const Bytes valid = testing::read_file_bytes(dir / "valid.blf");
    // The fixed seed makes each round repeatable; the round number in the failure message leads
    // back to the same damage.
    std::mt19937 random(12345);
    for (int round = 0; round < 3'000; ++round) {
        Bytes damaged = valid;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = random() % damaged.size();
            switch (random() % 4) {
                // XOR with 1 to 255 always changes the byte; 0 would leave it as it was.
                case 0: damaged[at] ^= static_cast<std::uint8_t>(1 + random() % 255); break;
                // Overwrites up to four bytes with 0xFF, fewer at the end of the data, which can
                // turn a size field into a huge number.
                case 1: std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(at), std::min<std::size_t>(4, damaged.size() - at), 0xFF); break;
                // Keeps at least one byte, so the modulo in the next edit never divides by zero.
                case 2: damaged.resize(at + 1); break;
                case 3: damaged.insert(damaged.begin() + static_cast<std::ptrdiff_t>(at), damaged.begin(), damaged.begin() + 16); break;
            }
        }
        BlfReadCounters counters;
        // Pieces of 4096 bytes add many piece boundaries to the damage, so waiting for the rest of
        // an object is tried as well.
        const auto read = read_stream(damaged, &counters, 4096);
        // Damage may produce a few extra frames, for which 100 leaves room; far more would mean
        // that objects are read repeatedly.
        ASSERT_LE(read.size(), frames.size() + 100) << round;
        ASSERT_EQ(counters.frames, read.size());
    }
}

}  // namespace
}  // namespace narvo
