// The updater against a loopback HTTPS service started by the test: a
// certificate made for 127.0.0.1 and trusted through the test-only CA setting.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/child_process.hpp"
#include "support/log_test_support.hpp"
#include "update/check.hpp"
#include "update/download.hpp"
#include "ui/top_panel/updater.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// SHA-256 of the installer script below.
std::string file_sha256(const fs::path& path) { return sha256_of_file(path).value(); }

// Replaces what the file held. Binary mode keeps the bytes as given, and the stream closes on
// return, so a later hash or request sees the whole text.
void write_text(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Gives an empty string when the file cannot be opened, which lets a test poll for a file that
// does not exist yet.
std::string read_text_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A program that cannot be started counts as false, the same as one that exits with a failure.
bool run(const std::vector<std::string>& argv) {
    auto child = platform::spawn_process(argv);
    return child && child->wait().value().success();
}

// Gives each test its own folder, certificate and HTTPS service process. The served folder carries
// data both ways: answer_check() leaves the reply there, and tests read the request back from
// last_request.json. TMPDIR points into the same folder, so leftover_files() can count what
// downloads leave behind without seeing files of other programs.
class UpdateServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = folder_.path();
        fs::create_directories(dir_ / "served");
        fs::create_directories(dir_ / "tmp");
        ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
        const fs::path cert = dir_ / "cert.pem", key = dir_ / "key.pem";
        ASSERT_TRUE(run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                         "-keyout", key.string(), "-out", cert.string(), "-days", "1", "-subj", "/CN=127.0.0.1",
                         "-addext", "subjectAltName=IP:127.0.0.1"}))
            << "openssl could not make the test certificate";
        platform::SpawnOptions options;
        // The service prints its port as one line on standard output, so that stream has to be a
        // pipe the test can read.
        options.stdout_stream = platform::StdStream::Pipe;
        auto server = platform::spawn_process(
            std::vector<std::string>{"python3", std::string(NARVO_SOURCE_DIR) + "/tests/update/https_service.py",
                                     (dir_ / "served").string(), cert.string(), key.string()},
            options);
        ASSERT_TRUE(server.has_value()) << server.error();
        server_.emplace(std::move(*server));
        std::string port;
        // Collects the port one byte at a time up to the newline, so "8443" and a newline gives
        // "8443". End of file or a read error also ends the loop, and an empty port then fails the
        // assertion below.
        for (char c = 0; c != '\n';) {
            pollfd ready{server_->stdout_pipe.get(), POLLIN, 0};
            // The limit of 120 seconds holds for each byte, not for the whole line. Without the
            // poll, a service that hangs at its start would block the read forever.
            ASSERT_GT(::poll(&ready, 1, 120'000), 0) << "the test service did not start";
            if (::read(server_->stdout_pipe.get(), &c, 1) != 1) break;
            if (c != '\n') port += c;
        }
        ASSERT_FALSE(port.empty());
        // The closing slash matters: tests append names such as "stall" directly to this address.
        service_.base_url = "https://127.0.0.1:" + port + "/";
        // The certificate is self-signed, so it acts as its own authority. A test that clears this
        // setting gets a service it does not trust.
        service_.extra_ca_file = cert.string();
        service_.check_program = NARVO_EXECUTABLE;
        // Short, so that the test of a stalled download ends within seconds.
        service_.download_stall_timeout = 2s;

        installer_ = dir_ / "served" / "installer.sh";
        // The script writes its first argument to the marker, so the marker shows both that the
        // installer ran and what it was given. The path is absolute, so the installer's working
        // folder does not matter.
        write_text(installer_, "#!/bin/sh\necho \"$1\" > \"" + (dir_ / "marker").string() + "\"\n");
        // Hashed from the file as served, so it must come after the script is written.
        installer_sha_ = file_sha256(installer_);
    }

    void TearDown() override {
        // A failed assertion in SetUp() skips the test body but not TearDown(), so the service may
        // never have been started.
        if (server_) {
            (void)server_->kill_group(SIGKILL);
            (void)server_->wait();
        }
        ::unsetenv("TMPDIR");
        // With an error code, a folder that cannot be removed does not throw out of TearDown().
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Writes both files each time, so the status of an earlier call, such as 500, does not carry
    // over to the next reply.
    void answer_check(std::string_view json, int status = 200) {
        write_text(dir_ / "served" / "check.json", json);
        write_text(dir_ / "served" / "check.status", std::to_string(status));
    }

    // The files the downloads left in the temporary folder.
    std::size_t leftover_files() const {
        std::size_t n = 0;
        // Searches subfolders too, and counts regular files only: an empty folder left by a
        // download does not add to the number.
        for (const auto& entry : fs::recursive_directory_iterator(dir_ / "tmp")) n += entry.is_regular_file() ? 1u : 0u;
        return n;
    }

    testing::TempDir folder_;
    fs::path dir_;
    // Empty until SetUp() has started the service, which is how TearDown() knows whether there is
    // a process to end.
    std::optional<platform::ChildProcess> server_;
    UpdateService service_;
    fs::path installer_;
    std::string installer_sha_;
};

// Any other event becomes a fixed text instead of an error, so a comparison with the expected
// message fails with something readable.
std::string failure_of(const UpdateEvent& event) {
    const auto* failed = std::get_if<update_event::CheckFailed>(&event);
    return failed ? failed->message : std::string("(not a failure)");
}

TEST_F(UpdateServiceTest, CheckSendsVersionAndPlatformAndReadsTheReply) {
    // The reply tests several rules at once: unknown fields such as "extra" are ignored, the
    // spaces around the version are kept, and a checksum in capitals is accepted.
    answer_check(R"({"updateAvailable": true, "version": " 1.2.0 ", "setup": "installer.sh",
                     "setup_sha256": ")" + std::string(64, 'A') + R"(", "extra": {"a": [1, 2]}, "published_at_unix": 5})");
    const UpdateEvent event = check_for_update(service_, "1.1.0");
    const auto* available = std::get_if<update_event::Available>(&event);
    ASSERT_NE(available, nullptr) << failure_of(event);
    EXPECT_EQ(available->update.version, " 1.2.0 ");
    // The location stays as the service sent it; it is turned into a full address only for the
    // download.
    EXPECT_EQ(available->update.installer_url, "installer.sh");
    // The 64 capital letters sent come back in lower case.
    EXPECT_EQ(available->update.installer_sha256, std::string(64, 'a'));
    EXPECT_FALSE(available->update.store_link.has_value());
    EXPECT_EQ(read_text_file(dir_ / "served" / "last_request.json"),
              R"({"currentVersion":"1.1.0","platform":"linux-x86_64"})");

    // Version, installer and checksum may be absent when no update is offered.
    answer_check(R"({"updateAvailable": false})");
    EXPECT_TRUE(std::holds_alternative<update_event::UpToDate>(check_for_update(service_, "1.1.0")));

    // The body alone would be refused for its missing installer, but the message shows that the
    // HTTP status is judged first.
    answer_check(R"({"updateAvailable": true, "version": "2"})", 500);
    EXPECT_TRUE(failure_of(check_for_update(service_, "1.1.0")).starts_with("Update check request failed: "));
}

TEST_F(UpdateServiceTest, CheckRefusesPlainHttpAndUntrustedCertificates) {
    answer_check(R"({"updateAvailable": false})");
    UpdateService plain = service_;
    // The expected message names the scheme and not a failed connection, so the address must be
    // refused for being plain HTTP.
    plain.base_url = "http://127.0.0.1:1/";
    EXPECT_EQ(failure_of(check_for_update(plain, "1.1.0")),
              "Update check request failed: Plain HTTP is refused; the update service must use HTTPS.");
    UpdateService untrusted = service_;
    // The service and its address stay the same; only the trust in its certificate is taken away.
    untrusted.extra_ca_file.clear();
    EXPECT_TRUE(failure_of(check_for_update(untrusted, "1.1.0")).starts_with("Update check request failed: "));
}

// Whether a library whose file name holds `name` is mapped into this process.
bool maps_library(std::string_view name) {
    // Linux lists here the file behind each mapping of the process, so a library shows up however
    // it was loaded.
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find(name) != std::string::npos) return true;
    }
    return false;
}

// The children of this thread, waited for or not (a child not yet reaped is listed).
std::string children_of_this_thread() {
    // The kernel lists only children started by the calling thread. The test service is among
    // them, so tests compare the list before and after instead of expecting it to be empty.
    std::ifstream in("/proc/self/task/" + std::to_string(::gettid()) + "/children");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The check's request runs in a child process: libcurl and its TLS stack are
// never mapped into the process that asked, before or after the answer.
TEST_F(UpdateServiceTest, TheCheckLeavesNoHttpsLibraryInThisProcess) {
    // A library loaded earlier may still be mapped, and the test could not tell that from one
    // loaded by this check.
    if (maps_library("libcurl")) GTEST_SKIP() << "an earlier test in this process loaded libcurl";
    answer_check(R"({"updateAvailable": false})");
    // Taken before the check, so the service process is in both lists and only a child left by the
    // check makes them differ.
    const std::string children = children_of_this_thread();
    EXPECT_TRUE(std::holds_alternative<update_event::UpToDate>(check_for_update(service_, "1.1.0")));
    EXPECT_EQ(read_text_file(dir_ / "served" / "last_request.json"), R"({"currentVersion":"1.1.0","platform":"linux-x86_64"})");
    EXPECT_FALSE(maps_library("libcurl"));
    EXPECT_FALSE(maps_library("libssl"));
    EXPECT_EQ(children_of_this_thread(), children) << "the check's child process was not reaped";
}

// A service that accepts the connection and never answers: the child is
// killed at the check's time limit and reaped, and the user reads why.
TEST_F(UpdateServiceTest, ACheckWithoutAnAnswerEndsAtItsTimeLimit) {
    // The socket listens but accept() is never called. The kernel completes the TCP connection by
    // itself, so the client gets through and then waits in vain for the TLS answer.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    // The port was left at 0 for bind(), which makes the system pick a free one; this reads back
    // which one it was.
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    UpdateService silent = service_;
    silent.base_url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    // Both single timeouts are far longer than the limit of 1 second, so only the limit on the
    // whole check can end it.
    silent.check_connect_timeout = 120s;
    silent.check_read_timeout = 120s;
    silent.check_time_limit = 1s;
    const std::string children = children_of_this_thread();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failure_of(check_for_update(silent, "1.1.0")), "Update check request failed: No answer within 1 seconds.");
    // Leaves ample room for a slow machine, yet stays well under the 120 seconds that the other
    // two timeouts would take.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_EQ(children_of_this_thread(), children) << "the check's child process was not reaped";
    ::close(listener);
}

TEST(UpdateReply, IsJudgedAsTheServiceContractSays) {
    const std::string sha(64, 'f');
    struct Case {
        std::string body;
        std::string failure;  // empty: accepted
    };
    // The first group breaks the JSON itself: a wrong type, a missing field, a field given twice.
    // The next group is readable but unusable. A version of blanks counts as omitted. The checksum
    // must be exactly 64 hex digits: 63 digits, "0x" with 62 digits, and 64 digits with a space
    // after them are each refused. The time must be a whole number, so 1.5 and "5" fail.
    const std::vector<Case> cases = {
        {R"({"updateAvailable": false, "version": 5})", "Failed to parse version JSON: Failed to read JSON: invalid type"},
        {R"({"version": "1"})", "Failed to parse version JSON: Failed to read JSON: missing field `updateAvailable`"},
        {R"({"updateAvailable": false, "updateAvailable": false})",
         "Failed to parse version JSON: Failed to read JSON: duplicate field `updateAvailable`"},
        {R"({"updateAvailable": true, "version": "  ", "setup": "a", "setup_sha256": ")" + sha + "\"}",
         "Update service omitted the release version."},
        {R"({"updateAvailable": true, "version": "1", "setup_sha256": ")" + sha + "\"}",
         "Update service omitted the Linux installer."},
        {R"({"updateAvailable": true, "version": "1", "setup": "a", "setup_sha256": ")" + sha.substr(1) + "\"}",
         "Update service returned an invalid installer checksum."},
        {R"({"updateAvailable": true, "version": "1", "setup": "a", "setup_sha256": "0x)" + sha.substr(2) + "\"}",
         "Update service returned an invalid installer checksum."},
        {R"({"updateAvailable": true, "version": "1", "setup": "a", "setup_sha256": ")" + sha + " \"}",
         "Update service returned an invalid installer checksum."},
        {R"({"updateAvailable": false, "published_at_unix": 1.5})", "Failed to parse version JSON: Failed to read JSON: invalid type"},
        {R"({"updateAvailable": false, "published_at_unix": "5"})", "Failed to parse version JSON: Failed to read JSON: invalid type"},
        {R"({"updateAvailable": false, "newer_version": null, "x": {"y": []}})", ""},
    };
    for (const auto& c : cases) {
        const UpdateEvent event = judge_update_reply(c.body, false);
        if (c.failure.empty()) {
            EXPECT_FALSE(std::holds_alternative<update_event::CheckFailed>(event)) << c.body;
        } else {
            // Compares only the start, since a JSON error may go on with further detail after the
            // expected words.
            EXPECT_TRUE(failure_of(event).starts_with(c.failure)) << c.body << " -> " << failure_of(event);
        }
    }
    // The second argument is what brings in the store link: the same kind of offer judged with
    // false carries none in the check test above.
    const auto packaged = judge_update_reply(R"({"updateAvailable": true, "version": "1", "setup": "a", "setup_sha256": ")" + sha + "\"}", true);
    EXPECT_EQ(std::get<update_event::Available>(packaged).update.store_link, std::string(kStoreSearchLink));
}

TEST(UpdateLocation, ResolvesUrlsAndReducesFileNames) {
    EXPECT_EQ(resolve_installer_url("https://u/", "setup.sh"), "https://u/downloads/setup.sh");
    EXPECT_EQ(resolve_installer_url("https://u/", "downloads/setup.sh"), "https://u/downloads/setup.sh");
    EXPECT_EQ(resolve_installer_url("https://u/", "https://cdn/x.sh"), "https://cdn/x.sh");
    EXPECT_EQ(resolve_installer_url("https://u/", "HTTPS://cdn/x.sh"), "https://u/downloads/HTTPS://cdn/x.sh");
    // The name is the last part of the location, with a backslash counting as a separator too.
    // Characters such as "?", "=", ";" and spaces become "_", so "setup.sh?x=1&y=2" gives
    // "setup.sh_x_1_y_2". Leading dots go, and a location that leaves nothing, such as "..", gets
    // the default name. Longer names are cut to 128 characters.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"setup.sh", "setup.sh"},
        {"downloads/", "downloads"},
        {"https://cdn/a/b/setup.sh?x=1&y=2", "setup.sh_x_1_y_2"},
        {"..", "Narvo-update-setup.sh"},
        {"a/../..", "Narvo-update-setup.sh"},
        {"/", "Narvo-update-setup.sh"},
        {".hidden", "hidden"},
        {"dir\\evil name;rm -rf.sh", "evil_name_rm_-rf.sh"},
        {std::string(300, 'a'), std::string(128, 'a')},
    };
    for (const auto& [location, name] : names) EXPECT_EQ(installer_file_name(location), name) << location;
}

TEST_F(UpdateServiceTest, DownloadVerifiesKeepsItPrivateAndStartsTheInstaller) {
    const auto installer = download_installer(service_, "installer.sh", installer_sha_);
    ASSERT_TRUE(installer.has_value()) << installer.error();
    const fs::path path = installer->path;
    EXPECT_EQ(read_text_file(path), read_text_file(installer_));
    // The folder is open to its owner alone, mode 0700, so other users cannot reach the installer
    // inside it.
    EXPECT_EQ(fs::status(path.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none) << "not executable before the start";

    // Changed after verification: refused.
    write_text(path, "#!/bin/sh\ntouch should-not-run\n");
    // The download itself succeeded, so this refusal must come from a second look at the file when
    // it is about to be started.
    EXPECT_EQ(start_verified_installer(*installer).error(), "The installer changed after it was verified.");

    // The first copy was altered, so a new one is needed. This location resolves to the same
    // address as the bare name.
    const auto again = download_installer(service_, "downloads/installer.sh", installer_sha_);
    ASSERT_TRUE(again.has_value()) << again.error();
    ASSERT_TRUE(start_verified_installer(*again).has_value());
    // The installer runs on its own after the start call returns, so its marker has to be waited
    // for; if the time runs out, the comparison below reports it.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The installer writes its marker line after creating the file.
    while (read_text_file(dir_ / "marker") != "/S\n" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(read_text_file(dir_ / "marker"), "/S\n");
}

TEST_F(UpdateServiceTest, DownloadFailuresDeleteThePartialFile) {
    // The checksum has a valid form but belongs to other content, so the mismatch shows only once
    // the file has been fetched.
    const auto wrong = download_installer(service_, "installer.sh", std::string(64, '0'));
    EXPECT_EQ(wrong.error(), "Update integrity verification failed. The downloaded installer was deleted.");
    // The first 29 characters are exactly this prefix; what follows depends on the cause.
    EXPECT_EQ(download_installer(service_, "missing.sh", installer_sha_).error().substr(0, 29), "Failed to request setup file:");
    EXPECT_EQ(download_installer(service_, "http://127.0.0.1:1/x.sh", installer_sha_).error(),
              "Failed to request setup file: Plain HTTP is refused: http://127.0.0.1:1/x.sh");
    // The address asked for is HTTPS and passes; it is the target of the redirect that must be
    // refused.
    EXPECT_EQ(download_installer(service_, service_.base_url + "to-http", installer_sha_).error(),
              "Failed to request setup file: A redirect to a location that is not HTTPS was refused.");

    // The stall limit from SetUp() is 2 seconds, so the 20 seconds allowed below leave room for a
    // slow machine.
    const auto started = std::chrono::steady_clock::now();
    const auto stalled = download_installer(service_, service_.base_url + "stall", installer_sha_);
    EXPECT_TRUE(stalled.error().starts_with("Download read error: ")) << stalled.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

    UpdateService capped = service_;
    // 1 << 20 is 1,048,576 bytes, the 1 MiB named in the message.
    capped.max_installer_bytes = 1 << 20;
    EXPECT_EQ(download_installer(capped, capped.base_url + "big", installer_sha_).error(),
              "Download read error: the installer is larger than 1 MiB.");
    // No download in this test succeeds, so a single file here would be a partial one that was not
    // deleted.
    EXPECT_EQ(leftover_files(), 0u);
}

TEST_F(UpdateServiceTest, WorkersSendExactlyOneEvent) {
    answer_check(R"({"updateAvailable": false})");
    auto [sender, receiver] = unbounded_channel<UpdateEvent>();
    spawn_update_check(sender, service_, "1.1.0");
    // The first worker got a copy of the sender and this one takes the original, so the test keeps
    // no sender that could hold the channel open.
    spawn_installer_download(std::move(sender), service_, "installer.sh", installer_sha_);
    int up_to_date = 0, downloaded = 0;
    // Goes on reading after both events have come, so a second one of either kind would raise its
    // count and fail the test.
    while (auto event = receiver.recv_timeout(30s)) {
        if (std::holds_alternative<update_event::UpToDate>(*event)) ++up_to_date;
        if (const auto* done = std::get_if<update_event::DownloadFinished>(&*event)) {
            // A failed download also arrives as DownloadFinished, so only a result that holds an
            // installer is counted.
            downloaded += std::holds_alternative<VerifiedInstaller>(done->result) ? 1 : 0;
        }
    }
    EXPECT_EQ(up_to_date, 1);
    EXPECT_EQ(downloaded, 1);
}

// A check prepared at start-up reads Checking at once but asks the service
// nothing until it is started (once the window's first frame is shown).
TEST_F(UpdateServiceTest, APreparedCheckAsksOnlyOnceStarted) {
    answer_check(R"({"updateAvailable": false})");
    TopPanelState top;
    top.update_service = service_;
    std::vector<ConsoleEntry> lines;
    std::uint64_t seen = 0;
    const ConsoleSink console{lines, seen, 100};
    // Returns the start as a function and sends nothing itself; the status already changes here.
    auto start = prepare_update_check(top);
    EXPECT_TRUE(std::holds_alternative<update_status::Checking>(top.update_status));
    // Gives a request that was sent too early the time to reach the service and leave its file.
    std::this_thread::sleep_for(500ms);
    // True means that an answer is still awaited. The loops in these tests rely on that, as the
    // poll also moves arrived events into the status and the console.
    EXPECT_TRUE(poll_update_events(top, console));
    EXPECT_FALSE(fs::exists(dir_ / "served" / "last_request.json"));
    start();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (poll_update_events(top, console) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(std::holds_alternative<update_status::UpToDate>(top.update_status));
    EXPECT_TRUE(fs::exists(dir_ / "served" / "last_request.json"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Update check complete: latest version.");
}

// An offered update reaches the console with its version as received and
// becomes the Available status with the installer's address and checksum; a
// download that fails is said at level Warning.
TEST_F(UpdateServiceTest, AnOfferedUpdateIsSaidAndAFailedDownloadWarned) {
    // The offer is valid, but no file of this name is served, so the check succeeds and the
    // download after it fails.
    answer_check(R"({"updateAvailable": true, "version": " 1.2.0 ", "setup": "missing.sh", "setup_sha256": ")" +
                 installer_sha_ + "\"}");
    TopPanelState top;
    top.update_service = service_;
    std::vector<ConsoleEntry> lines;
    std::uint64_t seen = 0;
    const ConsoleSink console{lines, seen, 100};
    // Prepares the check and starts it at once, by calling the returned function.
    prepare_update_check(top)();
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (poll_update_events(top, console) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    const auto* available = std::get_if<update_status::Available>(&top.update_status);
    ASSERT_NE(available, nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, ConsoleLevel::Normal);
    // A "v" is put straight before " 1.2.0 ", so the spaces of the received version stay in the
    // line.
    EXPECT_EQ(lines[0].text, "Update available: v 1.2.0 ");

    start_update_download(top, console);
    // The download gets a full 30 seconds of its own, however long the check took.
    deadline = std::chrono::steady_clock::now() + 30s;
    while (poll_update_events(top, console) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::holds_alternative<update_status::DownloadFailed>(top.update_status));
    // One line from the check and one from the failure: starting the download adds none.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].level, ConsoleLevel::Warning);
    EXPECT_TRUE(lines[1].text.starts_with("Update download failed: Failed to request setup file:")) << lines[1].text;
}

// The top panel's download button fetches the offered installer (its address
// and checksum outlive the "Available" status they came from) and the panel's
// status ends ready to install, with one console line.
TEST_F(UpdateServiceTest, TheDownloadButtonEndsReadyToInstall) {
    TopPanelState top;
    top.update_service = service_;
    // Set by hand in place of a check, so the test begins with an update already on offer.
    top.update_status = update_status::Available{"9.9.9", InstallerDelivery{"installer.sh", installer_sha_}};
    std::vector<ConsoleEntry> lines;
    std::uint64_t seen = 0;
    const ConsoleSink console{lines, seen, 100};
    start_update_download(top, console);
    // The status changes within the call, before any event is polled.
    EXPECT_TRUE(std::holds_alternative<update_status::Downloading>(top.update_status));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (poll_update_events(top, console) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::holds_alternative<update_status::ReadyToInstall>(top.update_status));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Update installer downloaded. Ready to install.");

    // Refused while a log import runs: a warning naming it, and the installer stays ready.
    EXPECT_FALSE(restart_and_install_update(top, FileOperationKind::LogImport, console));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].level, ConsoleLevel::Warning);
    EXPECT_EQ(lines[1].text, "Cannot restart Narvo for update while log import is in progress.");
    ASSERT_TRUE(std::holds_alternative<update_status::ReadyToInstall>(top.update_status));

    // The installer gone before the restart: the download counts as failed, with the reason.
    fs::remove(std::get<update_status::ReadyToInstall>(top.update_status).installer.path);
    // No file operation is given, so the refusal above does not apply and the call gets as far as
    // the missing installer.
    EXPECT_FALSE(restart_and_install_update(top, std::nullopt, console));
    // The status no longer claims an installer is ready, and it carries the reason for the panel
    // to show.
    const auto* failed = std::get_if<update_status::DownloadFailed>(&top.update_status);
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->message.starts_with("Failed to run installer: ")) << failed->message;
}

}  // namespace
}  // namespace narvo
