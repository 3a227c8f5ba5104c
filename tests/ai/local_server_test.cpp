/*
 * Starts real child processes and follows the local AI server through launch, reuse, replacement,
 * readiness and end. The fixture copies a script into a pack as llama-server, records its checksum
 * and picks a port; mode.txt, written before a launch, selects how the script behaves. launch
 * fills slot_ and returns a readiness without waiting for the server, and ask passes that
 * readiness to a provider call, where the waiting and the start-up errors appear. The later tests
 * deal with processes whose parent has died: the watchdog, a killed window and servers left on the
 * port.
 */
#include "ai/local_server.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "ai/host_stub.hpp"
#include "ai/provider.hpp"
#include "ai/turn.hpp"
#include "ai/request_worker.hpp"
#include "ai/state.hpp"
#include "platform/process_info.hpp"
#include "platform/program_path.hpp"
#include "support/free_port.hpp"
#include "support/log_test_support.hpp"
#include "support/scoped_env.hpp"
#include "update/download.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::free_port;

// A listener of the test itself on the port.
struct ForeignListener {
    explicit ForeignListener(std::uint16_t port) : fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        // Address reuse lets the bind succeed while an earlier connection on this port is still in
        // TIME_WAIT.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd, 4), 0);
    }
    ~ForeignListener() { ::close(fd); }
    int fd;
};

// Each test gets its own pack, port and slot, so no server or record carries over from one test to
// the next.
class LocalServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        pack_ = dir_.path() / "data" / "Narvo" / "LocalAI" / "ai";
        fs::create_directories(pack_ / "models");
        fs::copy_file(fs::path(NARVO_SOURCE_DIR) / "tests" / "ai" / "fake_llama_server.py", pack_ / "llama-server");
        // The launcher executes this file directly, so it needs the execute bit; one test below
        // takes the bit away to make the start fail.
        fs::permissions(pack_ / "llama-server", fs::perms::owner_all);
        std::ofstream(pack_ / "models" / "Qwen3.5-2B-Q4_K_M.gguf") << "weights";
        std::ofstream(pack_ / "models" / "gemma-4-e2b-it-q4_k_m.gguf") << "weights";
        // Hashed only after the files are complete: the temporary streams above close at the end
        // of their statements, so the checksums cover the written content.
        const PackFileList record{{PackFile{"ai/llama-server", *sha256_of_file(pack_ / "llama-server"), ""},
                                   PackFile{"ai/models/Qwen3.5-2B-Q4_K_M.gguf", *sha256_of_file(pack_ / "models" / "Qwen3.5-2B-Q4_K_M.gguf"), ""},
                                   PackFile{"ai/models/gemma-4-e2b-it-q4_k_m.gguf", *sha256_of_file(pack_ / "models" / "gemma-4-e2b-it-q4_k_m.gguf"), ""}}};
        std::ofstream(pack_.parent_path() / kInstalledFilesRecord) << json::to_pretty_text(record);
        settings_.port = free_port();
        settings_.ready_timeout = 10s;
        settings_.probe_interval = 50ms;
        // The program the launcher runs as watchdog; tests below also start it themselves with
        // kWatchdogSwitch and two process ids.
        settings_.watchdog_program = NARVO_EXECUTABLE;
        // The data root is the parent of "ai", where the record was just written. With no
        // executable folder, a refused pack has no replacement.
        settings_.pack_roots = PackRoots{pack_.parent_path(), std::nullopt};
    }
    // Replaces the whole mode. A running server is not restarted by this, so tests set it before
    // the launch that is to start a new process.
    void set_mode(std::string_view mode) { std::ofstream(pack_ / "mode.txt") << mode; }
    // Runs the launcher as a turn would, with endpoint_ and model_ passed by reference so that it
    // can rewrite both. Success means only that a server was started or reused, not that it
    // answers yet.
    std::expected<std::optional<LocalServerReadiness>, std::string> launch(std::string model = "qwen3.5-2b-q4",
                                                                          AiProvider provider = AiProvider::Local) {
        // A wrong address on purpose: if the launcher did not replace it, the requests of ask
        // would go astray.
        endpoint_ = "http://elsewhere/";
        model_ = std::move(model);
        return launch_local_ai_server(slot_, state_, provider, endpoint_, model_, settings_);
    }
    // Runs the request on the calling thread and returns the answer or the error text. It uses the
    // endpoint_ and model_ left by the latest launch, so launch has to come first.
    std::expected<std::string, std::string> ask(const std::optional<LocalServerReadiness>& readiness) {
        AiRequestJob job;
        job.post = ProviderPost{AiProvider::Local, endpoint_, "", R"({"messages":[]})", model_};
        job.cancel = cancel_;
        // The readiness makes the call wait for this server before it sends the prompt.
        job.local_server = readiness;
        job.timing.loading_pause_step = 20ms;
        return run_provider_call(job);
    }

    testing::TempDir dir_;
    fs::path pack_;
    LocalServerSettings settings_;
    // Declared after dir_ and therefore destroyed before it: the server ends while its pack folder
    // still exists.
    std::optional<LocalAiServer> slot_;
    AiAssistantState state_;
    std::string endpoint_, model_;
    // Shared with each job, so a test can cancel a request through its own pointer.
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(LocalServerTest, StartsReusesSwitchesAndStopsTheServer) {
    // A free-form name: the launcher has to turn it into the model id, both in model_ and in the
    // state.
    auto readiness = launch("Qwen custom");
    ASSERT_TRUE(readiness.has_value()) << readiness.error();
    ASSERT_TRUE(slot_.has_value());
    EXPECT_EQ(endpoint_, local_ai_endpoint(settings_.port));
    EXPECT_EQ(model_, "qwen3.5-2b-q4");
    EXPECT_EQ(state_.endpoint, endpoint_);
    EXPECT_EQ(state_.model, "qwen3.5-2b-q4");
    EXPECT_TRUE(slot_->has_watchdog());
    EXPECT_EQ(ask(*readiness), "Local answer 1.");

    std::ifstream argv_file(pack_ / "argv.json");
    const std::string argv_text((std::istreambuf_iterator<char>(argv_file)), {});
    const auto argv = json::parse(argv_text);
    ASSERT_TRUE(argv && argv->is_array()) << argv_text;
    // The count excludes the program name, since the first entry is already "-m".
    ASSERT_EQ(argv->as_array().size(), 20u);
    const auto& args = argv->as_array();
    EXPECT_EQ(args[0], json::Value("-m"));
    EXPECT_EQ(args[1], json::Value((pack_ / "models" / "Qwen3.5-2B-Q4_K_M.gguf").string()));
    EXPECT_EQ(args[3], json::Value("127.0.0.1"));
    EXPECT_EQ(args[5], json::Value(std::to_string(settings_.port)));
    EXPECT_EQ(args[11], args[13]);

    // An identity pairs the process id with its start ticks, so a new process that happens to get
    // the same id is not mistaken for the old one.
    const auto first = slot_->identity();
    ASSERT_TRUE(launch().has_value());
    EXPECT_EQ(slot_->identity(), first) << "a server that answers is reused";
    // The script numbers its answers from 1 in each process, so a 2 shows that the same server
    // replied again.
    EXPECT_EQ(ask(*launch()), "Local answer 2.");

    // A server is tied to one model. Asking for the other ends the running server before launch
    // returns and puts a new one into the slot.
    ASSERT_TRUE(launch("Gemma 4").has_value());
    EXPECT_NE(slot_->identity(), first);
    EXPECT_EQ(slot_->model_id(), "gemma4-e2b-q4");
    EXPECT_FALSE(platform::is_same_process_alive(first));
    const auto second = slot_->identity();
    EXPECT_TRUE(ask(*launch("gemma")).has_value());
    // Emptying the slot ends the server at once; the next line checks without waiting.
    slot_.reset();
    EXPECT_FALSE(platform::is_same_process_alive(second));

    // Another provider needs no local server: the launcher succeeds, leaves the endpoint as it was
    // and the slot empty.
    endpoint_ = "https://kept/";
    ASSERT_TRUE(launch_local_ai_server(slot_, state_, AiProvider::Claude, endpoint_, model_, settings_).has_value());
    EXPECT_EQ(endpoint_, "https://kept/");
    EXPECT_FALSE(slot_.has_value());
}

TEST_F(LocalServerTest, AStartingServerIsWaitedForByTheWorkerNotTheLauncher) {
    // The server listens only once the test lets it: the launcher returns before, never waiting for readiness.
    set_mode("listen_on_go");
    const auto readiness = launch();
    ASSERT_TRUE(readiness.has_value()) << readiness.error();
    const auto first = slot_->identity();
    // Nothing listens yet, so reuse cannot depend on an answer: within ready_timeout, 10 seconds
    // here, a silent server still counts as starting.
    ASSERT_TRUE(launch().has_value());
    EXPECT_EQ(slot_->identity(), first) << "a server inside its start-up time is reused, not restarted";
    // Opening the file for writing already creates it, and its existence is the signal.
    std::ofstream(pack_ / "go").flush();
    // The readiness of the first launch still holds, because the second launch kept the same
    // process.
    EXPECT_EQ(ask(*readiness), "Local answer 1.");

    // The change of model below forces a new process, and that one starts with this mode.
    set_mode("loading 1");
    ASSERT_TRUE(launch("gemma").has_value());
    EXPECT_EQ(ask(*launch("gemma")), "Local answer 1.") << "the loading replies were waited out";
}

TEST_F(LocalServerTest, AServerThatNeverListensTimesOutAndIsReplacedAfterwards) {
    set_mode("never");
    // Short enough for the test to sit out, and used twice: ask gives up after it, and the next
    // launch treats a server silent for longer as failed.
    settings_.ready_timeout = 1s;
    const auto readiness = launch();
    ASSERT_TRUE(readiness.has_value());
    EXPECT_EQ(ask(*readiness), std::unexpected(fmt::format(
                                   "Local AI server did not become ready on http://127.0.0.1:{}/v1/chat/completions "
                                   "within 1 seconds.",
                                   settings_.port)));
    const auto silent = slot_->identity();
    // The same call as in the test above, but the server has now outlived its start-up time
    // without listening, so it is replaced instead of reused.
    ASSERT_TRUE(launch().has_value());
    EXPECT_NE(slot_->identity(), silent);
    EXPECT_FALSE(platform::is_same_process_alive(silent));

    // The server never answers in this mode, so the result can come only from the flag, which also
    // has to win over the timeout message.
    cancel_->store(true);
    EXPECT_EQ(ask(*launch()), std::unexpected(std::string(kRequestCanceled)));
    cancel_->store(false);

    set_mode("exit");
    // Emptied so that the next launch starts a process in the new mode instead of reusing the
    // running one.
    slot_.reset();
    const auto exited = launch();
    // Launching succeeds even though the process ends by itself; the failure reaches the caller
    // through ask.
    ASSERT_TRUE(exited.has_value());
    EXPECT_FALSE(ask(*exited).has_value());
}

TEST_F(LocalServerTest, AForeignListenerOnThePortIsNeverUsed) {
    // Taken before the launch, so the launcher meets an occupied port and has to refuse before it
    // starts anything.
    ForeignListener foreign(settings_.port);
    const auto refused = launch();
    ASSERT_FALSE(refused.has_value());
    // The listener belongs to this test process, so the message has to name the test program's own
    // file and process id.
    EXPECT_EQ(refused.error(), fmt::format("Port {} on 127.0.0.1 is used by another program ({}, process {}); the local "
                                           "AI server was not started.",
                                           settings_.port, platform::current_executable_path().value().filename().string(), ::getpid()));
    EXPECT_FALSE(slot_.has_value());
    // The script writes argv.json when it runs, so a missing file shows that it never did.
    EXPECT_FALSE(fs::exists(pack_ / "argv.json")) << "nothing was started";
    // The neighbouring port shows that ownership is judged per port and not merely per process.
    // The sum is an int, hence the cast back.
    EXPECT_FALSE(process_owns_listener(*platform::process_identity(::getpid()), static_cast<std::uint16_t>(settings_.port + 1)));
    EXPECT_TRUE(process_owns_listener(*platform::process_identity(::getpid()), settings_.port));
}

TEST_F(LocalServerTest, AForeignListenerBesideOurStartingServerGetsNoPrompt) {
    set_mode("never");
    settings_.ready_timeout = 1s;
    const auto readiness = launch();
    ASSERT_TRUE(readiness.has_value());
    // Opened after the launch, which saw a free port. Our server never listens in this mode, so
    // the only listener on the port is the foreign one, and the wait must not take it for ours.
    ForeignListener foreign(settings_.port);
    const auto result = ask(*readiness);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("Local AI server did not become ready on ")) << result.error();
    // The kernel completes connections into the backlog without an accept, and a waiting
    // connection makes the descriptor readable. With a timeout of 0 the poll only looks, after ask
    // has returned.
    pollfd waiting{foreign.fd, POLLIN, 0};
    EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "nobody connected to the foreign listener";
}

TEST_F(LocalServerTest, APackMissingOrChangedStartsNothing) {
    // The added line is a comment to the script, which would still run; only the checksum differs,
    // so the refusal can come from nothing else.
    std::ofstream(pack_ / "llama-server", std::ios::app) << "# planted\n";
    const auto refused = launch();
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("The local AI files in " + pack_.string() + " changed since installation"))
        << refused.error();
    EXPECT_FALSE(slot_.has_value());
}

// A model file swapped since the install is refused before the server starts.
TEST_F(LocalServerTest, ASwappedModelStartsNothing) {
    // The server file still matches its record, so the launch gets past that check and is stopped
    // by the model's own checksum.
    std::ofstream(pack_ / "models" / "Qwen3.5-2B-Q4_K_M.gguf") << "other weights";
    const auto refused = launch();
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("The local AI model " + (pack_ / "models" / "Qwen3.5-2B-Q4_K_M.gguf").string() +
                                            " is not the file the installer checked."))
        << refused.error();
    EXPECT_FALSE(slot_.has_value());
    EXPECT_FALSE(fs::exists(pack_ / "argv.json")) << "the server was started";
}

TEST_F(LocalServerTest, AServerThatCannotStartIsNamedWithItsFiles) {
    // Changing permissions leaves the content and its checksum alone, so the pack is accepted and
    // the failure happens at the start itself.
    fs::permissions(pack_ / "llama-server", fs::perms::owner_read | fs::perms::owner_write);
    const auto refused = launch();
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("Failed to start local AI server: ")) << refused.error();
    // Both paths close the message, so the user can see which files the failed start was about.
    EXPECT_TRUE(refused.error().ends_with("\nserver: " + (pack_ / "llama-server").string() + "\nmodel: " +
                                          (pack_ / "models" / "Qwen3.5-2B-Q4_K_M.gguf").string()))
        << refused.error();
    EXPECT_FALSE(slot_.has_value());
}

TEST_F(LocalServerTest, TheWatchdogEndsTheServerOnceItsParentIsKilled) {
    // Two plain sleeping processes are enough, because the watchdog is told whom to watch and whom
    // to end by process id alone.
    auto parent = platform::spawn_process(std::vector<std::string>{"/bin/sleep", "60"});
    auto server = platform::spawn_process(std::vector<std::string>{"/bin/sleep", "60"});
    ASSERT_TRUE(parent && server);
    // The order of the ids matters: first the process to watch, then the one to end.
    auto watchdog = platform::spawn_process(std::vector<std::string>{
        NARVO_EXECUTABLE, std::string(kWatchdogSwitch), std::to_string(parent->pid()), std::to_string(server->pid())});
    ASSERT_TRUE(watchdog.has_value());
    // Gives the watchdog time to begin watching while the parent still lives. The wait after the
    // kill reaps the parent, which would otherwise remain as a zombie under its id.
    std::this_thread::sleep_for(300ms);
    (void)parent->kill_group(SIGKILL);
    (void)parent->wait();
    // The outer result reports a failed wait, the inner one is empty on a timeout. The server
    // would sleep for 60 seconds, so an end within 10 is the watchdog's doing.
    const auto ended = server->wait_for(10s);
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->has_value()) << "the server still runs";
    EXPECT_TRUE(watchdog->wait_for(10s).value().has_value());
}

TEST_F(LocalServerTest, AWholeTurnRunsAgainstTheStartedServer) {
    set_mode("listen_after 1");
    test::TestAiHost host;
    host.commands.load_default_dbcs();
    host.settings.local_server = settings_;
    // A free-form model name and an outdated endpoint: the turn has to replace both with the
    // values of the started server.
    host.state.model = "Qwen";
    host.state.endpoint = "http://stale/";
    host.state.prompt_input = "What is in the log?";
    start_ai_turn(host, false);
    // The server starts on a thread of its own; the turn begins once it has.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Nothing advances by itself here: the loop has to pump the workflow, which takes over the
    // finished start and begins the turn.
    while (host.state.local_server_start) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        pump_ai_workflow(host);
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(host.state.busy) << host.state.status << " " << host.state.last_result;
    // The turn is over only when it is no longer busy, no receiver is open and no reply waits to
    // be handled.
    while (host.state.busy || host.state.reply_receiver || host.state.turn.pending_reply) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        pump_ai_workflow(host);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(host.state.status, "Done") << host.state.last_result;
    // Router, planner and finalizer each got one answer of the server.
    EXPECT_EQ(host.state.messages.back().text, "Local answer 3.");
    EXPECT_EQ(host.state.endpoint, local_ai_endpoint(settings_.port));
    EXPECT_EQ(host.state.model, "qwen3.5-2b-q4");
    ASSERT_TRUE(host.slot.has_value());
    std::vector<std::string> titles;
    // One timing step per model answer: three answers give three entries after the context
    // retrieval.
    for (const WorkDetail& step : *host.state.messages.back().work_details) titles.push_back(step.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Automatic context retrieval", "Local AI timing", "Local AI timing",
                                                "Local AI timing"}));
}

// A window killed after the server started and before its watchdog did: the
// server goes with the window. The window is a copy of this test program that
// stops between the two starts and writes the server's id for the test.
TEST_F(LocalServerTest, AWindowKilledBetweenTheServerAndTheWatchdogLeavesNoServer) {
    // Taken only in the copy started further down, which finds the variable in its environment.
    // The copy acts as the window and never reaches the checks below.
    if (const char* report = std::getenv("NARVO_TEST_LOCAL_SERVER_WINDOW")) {
        // Called once the server runs and before the watchdog is started, which is exactly the gap
        // under test.
        settings_.after_server_start = [report](const platform::ProcessIdentity& server) {
            std::ofstream(std::string(report) + ".tmp") << server.pid << ' ' << server.start_ticks << '\n';
            // The rename makes the report appear complete: the waiting test looks only for the
            // final name and so cannot read a half-written file.
            fs::rename(std::string(report) + ".tmp", report);
            // Never returns, so the watchdog is never started and the copy stays here until it is
            // killed.
            for (;;) ::pause();
        };
        (void)start_local_ai_server("qwen3.5-2b-q4", settings_);
        // Reached only if the start returned without calling the hook. Ending here lets the
        // waiting test fail at once instead of at its deadline.
        _exit(1);
    }
    const fs::path report = dir_.path() / "server.txt";
    std::optional<platform::ChildProcess> window;
    {
        // Set only while the copy is spawned: the child inherits the variable, and the test's own
        // environment is restored at the end of the block.
        const test::ScopedEnv reported("NARVO_TEST_LOCAL_SERVER_WINDOW", report.string());
        // Killed by SIGKILL, the copy cannot clean up, so its temporary files are directed into
        // this test's folder.
        const test::ScopedEnv scratch("TMPDIR", dir_.path().string());
        // The filter selects this very test, so the copy runs the same fixture and enters the
        // branch at the top.
        auto started = platform::spawn_process(std::vector<std::string>{
            platform::current_executable_path().value().string(),
            "--gtest_filter=LocalServerTest.AWindowKilledBetweenTheServerAndTheWatchdogLeavesNoServer"});
        ASSERT_TRUE(started.has_value()) << started.error();
        window.emplace(std::move(*started));
    }
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(report) && std::chrono::steady_clock::now() < deadline) {
        // The wait of 10 ms is both the pause between two looks and the check that the copy is
        // still alive.
        ASSERT_FALSE(window->wait_for(10ms).value().has_value()) << "the window ended before it started the server";
    }
    platform::ProcessIdentity server;
    std::ifstream(report) >> server.pid >> server.start_ticks;
    ASSERT_GT(server.pid, 0) << "the window never started the server";
    EXPECT_TRUE(platform::is_same_process_alive(server));
    (void)window->kill_group(SIGKILL);
    (void)window->wait();
    // The server's end follows the window's death with some delay, so the test polls, with 10
    // seconds beyond the first deadline.
    while (platform::is_same_process_alive(server) && std::chrono::steady_clock::now() < deadline + 10s) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(platform::is_same_process_alive(server)) << "the server outlived its window";
    // Runs only after a failed check, so that even then no server stays behind.
    if (platform::is_same_process_alive(server)) (void)platform::kill_process_group(server, SIGKILL);
}

// The thread that asked for the server ends; the server does not end with it.
TEST_F(LocalServerTest, AServerKeepsAnsweringAfterItsStartThreadEnded) {
    std::expected<std::optional<LocalServerReadiness>, std::string> readiness;
    // The thread has fully ended once join returns. On Linux a parent-death signal goes by the
    // thread that created the child, so a server bound to this thread would end now.
    std::thread([&] { readiness = launch(); }).join();
    ASSERT_TRUE(readiness.has_value()) << readiness.error();
    ASSERT_TRUE(slot_.has_value());
    EXPECT_EQ(ask(*readiness), "Local answer 1.");
    // Leaves time for such a late end to show before the server is looked at again.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(platform::is_same_process_alive(slot_->identity()));
    EXPECT_EQ(ask(*launch()), "Local answer 2.");
}

// A server of our pack left by a window that is gone: its parent has ended
// and, with a watchdog, the window that the watchdog names has too.
class StaleLocalServerTest : public LocalServerTest {
protected:
    // The pack's server started the way a window that died leaves it: by a
    // parent that is gone. Returns once it listens.
    platform::ProcessIdentity orphan_server() {
        // The path after the script becomes $0 and the rest "$@". The shell starts the server in
        // the background, writes its process id beside the server file and exits, which leaves the
        // server without its parent.
        auto shell = platform::spawn_process(std::vector<std::string>{
            "/bin/sh", "-c", "\"$0\" \"$@\" & echo $! > \"$0.pid\"", (pack_ / "llama-server").string(), "--port",
            std::to_string(settings_.port)});
        // Waiting for the shell ensures both that the id file is written and that the parent is
        // gone.
        if (!shell || !shell->wait()) return {};
        std::uint64_t pid = 0;
        std::ifstream(pack_ / "llama-server.pid") >> pid;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (loopback_listeners(settings_.port).empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        // If the process is already gone the default identity comes back, which the callers catch
        // by checking for a positive id.
        return platform::process_identity(static_cast<pid_t>(pid)).value_or(platform::ProcessIdentity{});
    }
    // These processes are not in slot_, so nothing else ends them; this runs even when an
    // assertion left the test early.
    void TearDown() override {
        for (const auto& process : left_) (void)platform::kill_process_group(process, SIGKILL);
    }
    std::vector<platform::ProcessIdentity> left_;
};

TEST_F(StaleLocalServerTest, AServerWhoseWindowIsGoneIsReplaced) {
    const auto stale = orphan_server();
    ASSERT_GT(stale.pid, 0);
    left_.push_back(stale);
    ASSERT_FALSE(loopback_listeners(settings_.port).empty());
    const auto readiness = launch();
    ASSERT_TRUE(readiness.has_value()) << readiness.error();
    // The launch itself has to end the old server, since the new one needs the same port.
    EXPECT_FALSE(platform::is_same_process_alive(stale));
    ASSERT_TRUE(slot_.has_value());
    EXPECT_NE(slot_->identity(), stale);
    EXPECT_EQ(ask(*readiness), "Local answer 1.") << "the new server answers";
}

// The watchdog names the window: while it runs, its server is left alone,
// whoever its parent is; once it has gone, the server is replaced even
// while its watchdog has not yet acted.
TEST_F(StaleLocalServerTest, AServerOfALiveWindowIsLeftAlone) {
    const auto server = orphan_server();
    ASSERT_GT(server.pid, 0);
    left_.push_back(server);
    // Only its process id matters, because the watchdog's arguments are what ties the server to
    // this window.
    auto window = platform::spawn_process(std::vector<std::string>{"/bin/sleep", "60"});
    ASSERT_TRUE(window.has_value());
    left_.push_back(window->identity());
    auto watchdog = platform::spawn_process(std::vector<std::string>{
        NARVO_EXECUTABLE, std::string(kWatchdogSwitch), std::to_string(window->pid()), std::to_string(server.pid)});
    ASSERT_TRUE(watchdog.has_value());
    left_.push_back(watchdog->identity());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // The launcher recognises the window by the watchdog's arguments, so the test waits until all
    // four are visible: program, switch, window id and server id.
    while (platform::process_arguments(watchdog->pid()).size() < 4 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }

    const auto refused = launch();
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with(fmt::format("Port {} on 127.0.0.1 is used by another program (", settings_.port)))
        << refused.error();
    // The refusal names the old server's own process id, not that of the window or the watchdog.
    EXPECT_NE(refused.error().find(fmt::format(", process {}); the local AI server was not started.", server.pid)),
              std::string::npos)
        << refused.error();
    EXPECT_TRUE(platform::is_same_process_alive(server)) << "the live window's server was ended";
    EXPECT_FALSE(slot_.has_value());

    (void)watchdog->kill_group(SIGSTOP);
    (void)window->kill_group(SIGKILL);
    (void)window->wait();
    // The watchdog is stopped by SIGSTOP and cannot act, so the old server can only be ended by
    // this launch. The window was reaped before, so its id no longer belongs to a process.
    const auto readiness = launch();
    ASSERT_TRUE(readiness.has_value()) << readiness.error();
    EXPECT_FALSE(platform::is_same_process_alive(server));
    EXPECT_EQ(ask(*readiness), "Local answer 1.");
    (void)watchdog->kill_group(SIGKILL);
    (void)watchdog->wait();
}

TEST(LocalServerThreads, FollowTheProcessorCount) {
    // Half the processors, rounded up: 5 gives (5 + 1) / 2 = 3 and 17 gives 9. Four is the
    // exception with 3 instead of 2, and an unknown count gives one thread.
    const std::vector<std::pair<std::optional<unsigned>, unsigned>> cases{
        {std::nullopt, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 3}, {5, 3}, {8, 4}, {16, 8}, {17, 9}};
    for (const auto& [processors, threads] : cases) EXPECT_EQ(local_server_threads(processors), threads);
}

}  // namespace
}  // namespace narvo
