/*
 * Checks how a project is stored, compared and saved. Path rules, the fingerprint and the
 * single-hardware keys are tested on values in memory, while the file tests write into a scratch
 * folder of their own. Text becomes a ProjectConfig through read(), is changed in place, and is
 * then judged by its fields, its fingerprint or its written text. The save test forks a child that
 * dies in the middle of a write, so it relies on POSIX process calls.
 */
#include "project/load_save_rules.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/atomic_file.hpp"
#include "platform/read_file.hpp"
#include "project/file.hpp"
#include "project/fingerprint.hpp"
#include "project/paths.hpp"
#include "support/scratch_folder.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

// Read as the window reads it, tab keys kept as they stand.
ProjectConfig read(std::string_view text) {
    // A failed parse marks the test as failed but still hands back a default project, so the
    // caller goes on instead of reaching into an empty result.
    auto config = ProjectConfig::from_json_value(text, json::KeptReader{});
    EXPECT_TRUE(config.has_value()) << (config ? "" : config.error());
    return config.value_or(ProjectConfig{});
}

// A file under the project's own folder is stored relative to it, and anything else keeps the path
// it was given. Resolution is the reverse, joining a relative path to the folder of the project
// file.
TEST(ProjectPaths, StoredFormAndResolution) {
    EXPECT_EQ(project_relative_path("/proj/dbc/a.dbc", "/proj/p.nrvfg"), "dbc/a.dbc");
    EXPECT_EQ(project_relative_path("/other/a.dbc", "/proj/p.nrvfg"), "/other/a.dbc");
    // "/project2" begins with the same characters as "/proj" but is another folder, so the
    // comparison has to go by whole path parts and not by text prefix.
    EXPECT_EQ(project_relative_path("/project2/a.dbc", "/proj/p.nrvfg"), "/project2/a.dbc");
    EXPECT_EQ(project_relative_path("rel/a.dbc", "/proj/p.nrvfg"), "rel/a.dbc");
    // A project path without a folder gives nothing to be relative to, so the path stays as it is.
    // Resolving against such a project, as in the last check, likewise adds nothing.
    EXPECT_EQ(project_relative_path("/proj/a.dbc", "p.nrvfg"), "/proj/a.dbc");
    EXPECT_EQ(resolve_project_path("dbc/body.dbc", "/proj/car.nrvfg"), "/proj/dbc/body.dbc");
    EXPECT_EQ(resolve_project_path("/abs/body.dbc", "/proj/car.nrvfg"), "/abs/body.dbc");
    EXPECT_EQ(resolve_project_path("dbc/body.dbc", "car.nrvfg"), "dbc/body.dbc");
}

TEST(ProjectPaths, TemporaryLogsAndProjectExtension) {
    // Letter case is ignored and text may follow "current-session", but the last extension must be
    // the log's own: a trailing ".bak" makes it an ordinary file.
    EXPECT_TRUE(is_temporary_log_path("/x/Current-Session.NRVLOG"));
    EXPECT_TRUE(is_temporary_log_path("/x/current-session-dev.nrvlog"));
    EXPECT_FALSE(is_temporary_log_path("/x/current-session.nrvlog.bak"));
    EXPECT_FALSE(is_temporary_log_path("/x/.."));
    std::optional<std::string> single = "/t/current-session.nrvlog";
    std::vector<std::string> list = {"/l/a.blf", "/t/current-session.nrvlog", "/l/b.asc"};
    // Both holders are cleaned in one call: the optional is emptied, and the list loses its middle
    // entry while the other two keep their order.
    strip_temporary_log_paths(single, list);
    EXPECT_FALSE(single);
    EXPECT_EQ(list, (std::vector<std::string>{"/l/a.blf", "/l/b.asc"}));
    EXPECT_EQ(with_project_extension("/d/report"), fs::path("/d/report.nrvfg"));
    // A foreign extension is replaced, not added to. The project's own extension is kept in
    // whatever letter case the user typed.
    EXPECT_EQ(with_project_extension("/d/report.json"), fs::path("/d/report.nrvfg"));
    EXPECT_EQ(with_project_extension("/d/report.NrvFg"), fs::path("/d/report.NrvFg"));
    // In a name such as ".plan" the leading dot starts the name and no extension, so the ending is
    // appended; replacing would have lost the whole name.
    EXPECT_EQ(with_project_extension("/d/.plan"), fs::path("/d/.plan.nrvfg"));
}

TEST(ProjectFingerprint, SipHashAndWhatCounts) {
    // SipHash-1-3 with a zero key, as the standard library of another language hashes bytes.
    EXPECT_EQ(siphash13(""), 0xd1fba762150c532cull);
    // These 38 bytes make four full 8-byte blocks and a tail of 6, so both the block loop and the
    // handling of leftover bytes are covered.
    EXPECT_EQ(siphash13("hello world, narvo project fingerprint"), 0xf9f79adbeee516a3ull);
    const ProjectConfig base = read(R"({"hardware_type": "UsbCom", "baudrate": 1,
        "workspaces": [{"name": "W", "dock_state": {"rect": {"min": {"x": 1.0}}, "fraction": 0.5, "scroll": 3.0}}]})");
    const auto fp = project_fingerprint(base);
    // Each change is made on a fresh copy of the base project, so the checks do not build on one
    // another and each result belongs to one change.
    const auto changed = [&](auto change) {
        ProjectConfig copy = base;
        change(copy);
        return project_fingerprint(copy) != fp;
    };
    // Where the window and its panes sit is no edit of the project: window size, dock rectangles
    // and scroll positions leave the fingerprint as it was.
    EXPECT_FALSE(changed([](ProjectConfig& p) { p.window_size = std::array{1.0f, 2.0f}; }));
    EXPECT_FALSE(changed([](ProjectConfig& p) {
        p.workspaces->as_array()[0].find("dock_state")->set("rect", json::Value(7.0));
        p.workspaces->as_array()[0].find("dock_state")->set("scroll", json::Value(9.0));
    }));
    // A split fraction does count, unlike the rectangle and scroll beside it: going from 0.5 to
    // 0.6 gives another fingerprint.
    EXPECT_TRUE(changed([](ProjectConfig& p) { p.workspaces->as_array()[0].find("dock_state")->set("fraction", json::Value(0.6)); }));
    EXPECT_TRUE(changed([](ProjectConfig& p) { p.workspaces->as_array()[0].set("name", json::Value("Renamed")); }));
    // The swaps that used to go unnoticed: a bus's DBC, the logs, the single input.
    EXPECT_TRUE(changed([](ProjectConfig& p) { p.dbc_paths[1] = "/other.dbc"; }));
    EXPECT_TRUE(changed([](ProjectConfig& p) { p.log_paths.push_back("/a.blf"); }));
    EXPECT_TRUE(changed([](ProjectConfig& p) { p.usb_com_port = "/dev/ttyUSB1"; }));
    EXPECT_TRUE(changed([](ProjectConfig& p) { p.tab_keys["tx_editors"].value = json::parse_value_tree(R"({"2": {}})").value(); }));
}

// The single-hardware keys copy the first enabled input: its channel is the
// physical channel, the one an input made from those keys opens again; the
// device goes where its hardware type keeps it.
TEST(ProjectSingleHardware, TheFirstEnabledInputIsCopiedAndReadBackAsTheSameChannel) {
    // Every field set here differs from what the inputs below carry, so a field left alone can be
    // told from one that was overwritten.
    ProjectConfig before;
    before.channel = 9;
    before.usb_com_port = "/dev/ttyUSB9";
    before.socketcan_interface = "vcan9";
    before.vector_dll_path = "/opt/old/libvxlapi64.so";
    // The physical channel is 3 and the device channel 7, so copying the wrong one of the two
    // shows up in the checks on channel.
    const auto input = [](HardwareType type, std::string device) {
        HardwareChannelConfig config;
        config.hardware_type = type;
        config.device = std::move(device);
        config.physical_channel = 3;
        config.device_channel = 7;
        config.protocol = CanProtocol::CanFd;
        config.baudrate = 250000;
        config.data_baudrate = 4000000;
        config.serial_baudrate = 115200;
        config.timeout_ms = 40;
        return config;
    };
    struct Case {
        const char* name;
        HardwareChannelConfig first;
        std::string usb_com_port, socketcan_interface;
        std::optional<std::string> vector_dll_path;
    };
    // Each row gives the input and the three device fields expected afterwards; those its hardware
    // type does not use keep the starting values. Blank means empty or only whitespace, and its
    // effect differs: it empties the USB-COM port, leaves the interface alone and clears the
    // Vector library. The Vector path is trimmed, while the PEAK device is copied with its leading
    // space.
    const Case cases[] = {
        {"USB-COM", input(HardwareType::UsbCom, "/dev/ttyACM1"), "/dev/ttyACM1", "vcan9", "/opt/old/libvxlapi64.so"},
        {"blank USB-COM device blanks the port", input(HardwareType::UsbCom, ""), "", "vcan9", "/opt/old/libvxlapi64.so"},
        {"PEAK", input(HardwareType::Pcan, " PCAN_USBBUS2"), "/dev/ttyUSB9", " PCAN_USBBUS2", "/opt/old/libvxlapi64.so"},
        {"blank PEAK device keeps the interface", input(HardwareType::Pcan, " \t"), "/dev/ttyUSB9", "vcan9", "/opt/old/libvxlapi64.so"},
        {"Kvaser", input(HardwareType::Kvaser, "kv0"), "/dev/ttyUSB9", "kv0", "/opt/old/libvxlapi64.so"},
        {"blank SocketCAN device keeps the interface", input(HardwareType::SocketCan, ""), "/dev/ttyUSB9", "vcan9", "/opt/old/libvxlapi64.so"},
        {"Vector", input(HardwareType::Vector, "  /opt/x/libvxlapi64.so "), "/dev/ttyUSB9", "vcan9", "/opt/x/libvxlapi64.so"},
        {"blank Vector device clears the library", input(HardwareType::Vector, "  "), "/dev/ttyUSB9", "vcan9", std::nullopt},
        {"Simulator", input(HardwareType::Simulator, "sim"), "/dev/ttyUSB9", "vcan9", "/opt/old/libvxlapi64.so"},
    };
    for (const Case& c : cases) {
        // The input under test stands between a disabled one and a later enabled one, so taking
        // simply the first or the last entry would fail.
        HardwareChannelConfig disabled = input(HardwareType::SocketCan, "can5");
        disabled.enabled = false;
        disabled.physical_channel = 5;
        ProjectConfig p = before;
        p.hardware_channels = {disabled, c.first, input(HardwareType::Kvaser, "later")};
        sync_single_hardware_fields(p);
        EXPECT_EQ(p.hardware_type, c.first.hardware_type) << c.name;
        EXPECT_EQ(p.channel, 3u) << c.name;
        EXPECT_EQ(p.protocol, CanProtocol::CanFd) << c.name;
        EXPECT_EQ(p.baudrate, 250000u) << c.name;
        EXPECT_EQ(p.data_baudrate, 4000000u) << c.name;
        EXPECT_EQ(p.usb_serial_baudrate, 115200u) << c.name;
        EXPECT_EQ(p.usb_timeout_ms, 40u) << c.name;
        EXPECT_EQ(p.usb_com_port, c.usb_com_port) << c.name;
        EXPECT_EQ(p.socketcan_interface, c.socketcan_interface) << c.name;
        EXPECT_EQ(p.vector_dll_path, c.vector_dll_path) << c.name;

        // A reader that knows only the single-hardware keys opens the user's channel.
        p.hardware_channels.clear();
        // With the channel list empty, the load rules build one input from the single-hardware
        // keys. Its physical channel must come back as 3, which closes the round trip.
        apply_project_load_rules(p, "/proj/p.nrvfg");
        ASSERT_EQ(p.hardware_channels.size(), 1u) << c.name;
        EXPECT_EQ(p.hardware_channels[0].physical_channel, 3u) << c.name;
        EXPECT_EQ(p.hardware_channels[0].hardware_type, c.first.hardware_type) << c.name;
    }

    // No enabled input: nothing changes.
    ProjectConfig none = before;
    // This input has an empty USB-COM device. Had it been copied despite being disabled, the port
    // would have gone from "/dev/ttyUSB9" to blank.
    HardwareChannelConfig off = input(HardwareType::UsbCom, "");
    off.enabled = false;
    none.hardware_channels = {off};
    sync_single_hardware_fields(none);
    none.hardware_channels.clear();
    ProjectConfig expected = before;
    // Comparing the written text covers all that gets saved, not just the fields named in this
    // test.
    EXPECT_EQ(project_config_to_text(none), project_config_to_text(expected));
}

TEST(ProjectFile, KilledBetweenWriteAndRenameLeavesThePreviousFile) {
    const test::ScratchFolder scratch;
    const fs::path& dir = scratch.path();
    const fs::path path = dir / "p.nrvfg";
    ProjectConfig first = read(R"({"hardware_type": "UsbCom", "baudrate": 1})");
    ASSERT_TRUE(write_project_file(path, first).has_value());
    const std::string before = platform::read_file_bytes(path).value();

    ProjectConfig second = first;
    second.channel_aliases[1] = std::string(1 << 20, 'x');  // a large write
    // The kill has to hit a process of its own, otherwise it would end the test runner.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The callback raises SIGKILL once the new content is written but before the rename. The _exit
    // line is reached only if the kill did not happen; it ends the child without running
    // destructors, so the child does not clean up the parent's scratch folder.
    if (child == 0) {
        (void)platform::write_file_atomically(path, project_config_to_text(second), platform::FileAccess::Normal,
                                              platform::TargetLink::Follow,
                                              [] { ::raise(SIGKILL); });
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that exited normally would prove nothing about an interrupted save, so death by
    // SIGKILL is required before the file is looked at.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(platform::read_file_bytes(path).value(), before);
    auto reread = ProjectConfig::from_json_value(*read_project_text(path), json::KeptReader{});
    ASSERT_TRUE(reread.has_value());
    // The next save replaces the stale temporary file and the project.
    ASSERT_TRUE(write_project_file(path, second).has_value());
    // The alias has 1 << 20 = 1,048,576 characters, so a shortened write would show in its size.
    EXPECT_EQ(ProjectConfig::from_json_value(*read_project_text(path), json::KeptReader{})->channel_aliases.at(1).size(), 1u << 20);
    EXPECT_FALSE(fs::exists(dir / "p.nrvfg.tmp"));
}

TEST(ProjectFile, ReadRefusesWhatIsNoProjectText) {
    const test::ScratchFolder scratch;
    const fs::path& dir = scratch.path();
    fs::create_directories(dir / "folder.nrvfg");
    // The byte 0xff cannot occur in UTF-8. The stream is a temporary, so it is flushed and closed
    // at the end of this statement, before the file is read.
    std::ofstream(dir / "bad.nrvfg") << "{\"a\": \"\xff\"}";
    EXPECT_FALSE(read_project_text(dir / "folder.nrvfg").has_value());
    EXPECT_EQ(read_project_text(dir / "bad.nrvfg").error(), "stream did not contain valid UTF-8");
    EXPECT_FALSE(read_project_text(dir / "missing.nrvfg").has_value());
}

}  // namespace
}  // namespace narvo
