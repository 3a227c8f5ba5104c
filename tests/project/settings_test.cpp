/*
 * Checks how the application's settings are read from text, written back and kept on disk. The
 * first tests parse strings directly and show how far damage spreads: to one field, one section or
 * the whole text. The SettingsFile tests point the config home at a scratch folder and go through
 * the load and save calls, where a save builds on what the file already holds. A save reports in
 * two layers, an outer error when nothing was written and an inner optional warning when an
 * unreadable file was first kept aside.
 */
#include "project/settings.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <fmt/format.h>

#include "platform/read_file.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_folder.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

// Besides the known keys this holds an older provider name, an unknown key at the top and another
// inside the assistant's section, so one read covers all three.
constexpr std::string_view kFull = R"({
  "last_project_path": "/p/a.nrvfg",
  "recent_project_paths": ["/p/a.nrvfg", "/p/b.nrvfg"],
  "ai_settings": {"provider": "OpenAi", "endpoint": "https://e", "model": "m", "redact_frame_data": true,
                  "max_context_chars": 5, "thinking_mode": false, "extra": 1},
  "restore_last_temporary_log": true,
  "unknown": [1, 2]
})";

TEST(AppSettingsRead, FullFileAndOlderProviderName) {
    const AppSettings s = app_settings_from_text(kFull);
    EXPECT_EQ(s.last_project_path, "/p/a.nrvfg");
    EXPECT_EQ(s.recent_project_paths, (std::vector<std::string>{"/p/a.nrvfg", "/p/b.nrvfg"}));
    EXPECT_EQ(s.ai_settings.provider, AiProvider::ChatGpt);
    EXPECT_EQ(s.ai_settings.max_context_chars, 5u);
    EXPECT_FALSE(s.ai_settings.thinking_mode);
    EXPECT_TRUE(s.restore_last_temporary_log);
    // Writing gives the provider its current name and drops keys the program does not know, so
    // unknown content does not survive a load and save.
    const std::string written = app_settings_to_text(s);
    EXPECT_NE(written.find("\"provider\": \"ChatGpt\""), std::string::npos);
    EXPECT_EQ(written.find("unknown"), std::string::npos);
    EXPECT_EQ(written.back(), '}');
    // Reading the written text must give equal settings, even though that text differs from the
    // one first read.
    EXPECT_EQ(app_settings_from_text(written), s);
    EXPECT_LT(written.find("last_project_path"), written.find("restore_last_temporary_log"));
}

// Provider identifiers are compared exactly, letter case included: a near
// spelling is no provider, so the assistant's section falls back whole.
TEST(AppSettingsRead, ProviderIdentifiersAreReadExactly) {
    // Doubled braces are literal ones for fmt; only the provider's "{}" is filled in. Thinking
    // mode is left out, which a valid section may do.
    const auto provider_of = [](std::string_view name) {
        return app_settings_from_text(fmt::format(
            R"({{"ai_settings": {{"provider": "{}", "endpoint": "e", "model": "m", "redact_frame_data": true, "max_context_chars": 9}}}})",
            name)).ai_settings;
    };
    const std::pair<std::string_view, AiProvider> exact[] = {
        {"Local", AiProvider::Local},   {"ChatGpt", AiProvider::ChatGpt}, {"Claude", AiProvider::Claude},
        {"Gemini", AiProvider::Gemini}, {"Grok", AiProvider::Grok},       {"Custom", AiProvider::Custom},
        {"OpenAi", AiProvider::ChatGpt}, {"OpenAiCompatible", AiProvider::Custom}};
    for (const auto& [name, provider] : exact) {
        EXPECT_EQ(provider_of(name).provider, provider) << name;
        // The 9 shows that the section was really read. For "Local" the provider alone could not
        // tell, since that is also what a defaulted section holds.
        EXPECT_EQ(provider_of(name).max_context_chars, 9u) << name;
    }
    // Case, a trailing space and a leading space each count as a difference. The whole section is
    // compared with the defaults, so the 9 has to be gone as well.
    for (std::string_view near : {"chatgpt", "ChatGPT", "CLAUDE", "local", "openai", "OpenAI", "custom ", " Grok"}) {
        EXPECT_EQ(provider_of(near), SavedAiSettings{}) << near;
    }
}

TEST(AppSettingsRead, BadSectionFallsBackAloneTheRestIsKept) {
    // "ai_settings" without "model": only the assistant's settings reset.
    AppSettings s = app_settings_from_text(R"({"last_project_path": "/p/a.nrvfg", "recent_project_paths": ["/p/a.nrvfg"],
        "ai_settings": {"endpoint": "e", "redact_frame_data": true, "max_context_chars": 1}})");
    // Each top-level key is judged by itself: the section lacks a required key and is reset whole,
    // while the paths around it stay.
    EXPECT_EQ(s.ai_settings, SavedAiSettings{});
    EXPECT_EQ(s.recent_project_paths, std::vector<std::string>{"/p/a.nrvfg"});
    EXPECT_EQ(s.last_project_path, "/p/a.nrvfg");
    // Wrong types, a repeated key and a repeated key inside a section.
    s = app_settings_from_text(R"({"recent_project_paths": null, "restore_last_temporary_log": "yes",
        "last_project_path": "/x", "last_project_path": "/y",
        "ai_settings": {"endpoint": "e", "model": "m", "model": "n", "redact_frame_data": true, "max_context_chars": 1}})");
    // A null list and a text in place of a boolean give those fields their defaults without
    // failing the read.
    EXPECT_TRUE(s.recent_project_paths.empty());
    EXPECT_FALSE(s.restore_last_temporary_log);
    // A repeated key takes neither "/x" nor "/y"; the field is treated as bad and stays empty. The
    // same rule inside the section resets all of it.
    EXPECT_FALSE(s.last_project_path);
    EXPECT_EQ(s.ai_settings, SavedAiSettings{});
    // A negative context size is refused with its section: the assistant's defaults, the rest as written.
    s = app_settings_from_text(R"({"last_project_path": "/p/b.nrvfg",
        "ai_settings": {"endpoint": "e", "model": "m", "redact_frame_data": true, "max_context_chars": -1}})");
    EXPECT_EQ(s.ai_settings, SavedAiSettings{});
    EXPECT_EQ(s.last_project_path, "/p/b.nrvfg");
    // Provider and thinking mode may be left out.
    s = app_settings_from_text(R"({"ai_settings": {"endpoint": "e", "model": "m", "redact_frame_data": false, "max_context_chars": 7}})");
    // Left out, these two take their defaults, Local and thinking on, while the keys that were
    // given are still used.
    EXPECT_EQ(s.ai_settings.provider, AiProvider::Local);
    EXPECT_TRUE(s.ai_settings.thinking_mode);
    EXPECT_EQ(s.ai_settings.max_context_chars, 7u);
}

TEST(AppSettingsRead, TextThatIsNoObjectGivesTheDefaults) {
    // The texts are empty, cut short, led by a byte order mark, followed by a second value, of the
    // wrong type, not UTF-8 or nested too deep. Each must give plain defaults and raise no error
    // to the caller.
    for (std::string_view text : {"", "nul", "\xEF\xBB\xBF{}", "{} {}", "[", "5", "{\"a\": \"\xff\"}",
                                   "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["}) {
        EXPECT_EQ(app_settings_from_text(text), AppSettings{}) << text;
    }
    // An array is accepted too, with its elements taken as fields by position: the first is the
    // last project path. An empty array leaves every field at its default.
    const AppSettings array_form = app_settings_from_text(R"(["/p.nrvfg", ["/p.nrvfg"]])");
    EXPECT_EQ(array_form.last_project_path, "/p.nrvfg");
    EXPECT_EQ(app_settings_from_text("[]"), AppSettings{});
}

// Gives each test a config home of its own through XDG_CONFIG_HOME, so the tests do not touch the
// user's settings or see each other's files.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        config_home_.emplace("XDG_CONFIG_HOME", dir_.string());
    }
    void TearDown() override {
        config_home_.reset();
    }
    // Must stay declared before dir_, whose initializer uses its path: members are built in the
    // order of their declaration.
    test::ScratchFolder scratch_;
    // The config home, not made until the program makes it.
    const fs::path dir_ = scratch_.path() / "config";
    // Optional so that SetUp can start the override and TearDown can end it, while the scratch
    // folder still exists.
    std::optional<test::ScopedEnv> config_home_;
};

TEST_F(SettingsFile, RecentListMovesToTheFrontAndKeepsEight) {
    const auto path = app_settings_path();
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, dir_ / "Narvo" / "settings.json");
    // Saving C, A, B leaves the list as B, A, C. Saving A again moves it to the front instead of
    // adding it twice, which gives A, B, C.
    for (const char* p : {"C", "A", "B"}) ASSERT_TRUE(save_app_settings(p).has_value());
    ASSERT_TRUE(save_app_settings("A").has_value());
    EXPECT_EQ(load_app_settings().recent_project_paths, (std::vector<std::string>{"A", "B", "C"}));
    // Nine more saves, p0 to p8, overflow the eight places: p8 to p1 remain, and p0 is pushed out
    // together with A, B and C.
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(save_app_settings("p" + std::to_string(i)).has_value());
    const AppSettings s = load_app_settings();
    ASSERT_EQ(s.recent_project_paths.size(), 8u);
    EXPECT_EQ(s.recent_project_paths.front(), "p8");
    EXPECT_EQ(s.recent_project_paths.back(), "p1");
    EXPECT_EQ(s.last_project_path, "p8");
    EXPECT_FALSE(fs::exists(dir_ / "Narvo" / "settings.json.tmp"));
}

TEST_F(SettingsFile, ABadAiSectionNoLongerLosesTheRecentList) {
    fs::create_directories(dir_ / "Narvo");
    // The endpoint is a number, which spoils only the assistant's section. The save that follows
    // must still find the old path and put the new one before it.
    std::ofstream(dir_ / "Narvo" / "settings.json")
        << R"({"last_project_path": "/old.nrvfg", "recent_project_paths": ["/old.nrvfg"], "ai_settings": {"endpoint": 1}})";
    ASSERT_TRUE(save_app_settings("/new.nrvfg").has_value());
    EXPECT_EQ(load_app_settings().recent_project_paths, (std::vector<std::string>{"/new.nrvfg", "/old.nrvfg"}));
}

TEST_F(SettingsFile, SavingTheAiSettingsReplacesOnlyTheirRecord) {
    ASSERT_TRUE(save_app_settings("/p.nrvfg").has_value());
    // The values differ from the defaults where it matters, such as thinking mode off, and a
    // context size of 0 is a value to keep, not a sign of absence.
    const SavedAiSettings ai{AiProvider::Claude, "https://api.example/v1/messages", "claude-x", true, 0, false};
    ASSERT_TRUE(save_ai_settings(ai).has_value());
    const AppSettings s = load_app_settings();
    EXPECT_EQ(s.ai_settings, ai);
    EXPECT_EQ(s.last_project_path, "/p.nrvfg");
    // The raw text is read to pin down the layout on disk: key order, two spaces of indentation
    // for each level, and the zero written out.
    std::ifstream in(dir_ / "Narvo" / "settings.json");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find(R"("ai_settings": {
    "provider": "Claude",
    "endpoint": "https://api.example/v1/messages",
    "model": "claude-x",
    "redact_frame_data": true,
    "max_context_chars": 0,
    "thinking_mode": false
  })"), std::string::npos) << text;
}

TEST_F(SettingsFile, RecentEntriesThatAreGoneAreHiddenNotRemoved) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / "here.nrvfg") << "{}";
    // Saving does not ask whether the project exists. The missing file is filtered out when the
    // list is shown, so it can return if, say, its drive is mounted again.
    ASSERT_TRUE(save_app_settings((dir_ / "gone.nrvfg").string()).has_value());
    ASSERT_TRUE(save_app_settings((dir_ / "here.nrvfg").string()).has_value());
    EXPECT_EQ(existing_recent_projects(), std::vector<std::string>{(dir_ / "here.nrvfg").string()});
    EXPECT_EQ(load_app_settings().recent_project_paths.size(), 2u);
}

TEST_F(SettingsFile, AnUnreadableFileIsKeptAsideOnceBeforeTheFirstWrite) {
    const fs::path folder = dir_ / "Narvo";
    const fs::path settings = folder / "settings.json";
    const fs::path kept = folder / "settings.json.unreadable";
    // Each row is a file that cannot be used, with the start of the reason that the warning must
    // give between its brackets.
    struct Case {
        const char* name;
        std::string text;
        std::string reason;  // the start of the reason the Warning gives
    };
    // 200 open brackets are also an unfinished text, but the nesting limit is met first, so that
    // is the reason reported and not the early end.
    const std::string deep(200, '[');
    const Case cases[] = {
        {"cut short", R"({"last_project_path": "/p/a.nrvfg", "recent_project_paths": ["/p/a.nr)", "EOF while parsing"},
        {"not UTF-8", "{\"last_project_path\": \"/p/\xff.nrvfg\"}", "invalid"},
        {"NaN", R"({"restore_last_temporary_log": NaN})", "expected value"},
        {"too deep", deep, "recursion limit exceeded"},
        {"wrong top type", R"("/p/a.nrvfg")", "the text is not a JSON object"},
        {"over its cap", "{\"x\": \"" + std::string(platform::kSettingsFileSizeCap, 'x') + "\"}",
         "Refusing to read " + settings.string() + ": it is larger than the 16 MiB"},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        // An unreadable file kept from an earlier time is already there, and the newer one must
        // take its place.
        std::ofstream(kept) << "an older unreadable file";
        std::ofstream(settings, std::ios::binary) << c.text;
        const auto saved = save_app_settings("/p/new.nrvfg");
        ASSERT_TRUE(saved.has_value()) << c.name << ": " << saved.error();
        // The save succeeded and also carries a warning: the outer value says that the write was
        // done, the inner one that the old file was moved aside.
        ASSERT_TRUE(saved->has_value()) << c.name;
        const std::string& warning = **saved;
        EXPECT_TRUE(warning.starts_with("Could not read " + settings.string() + " (" + c.reason)) << c.name << ": " << warning;
        EXPECT_TRUE(warning.ends_with("); it was kept as " + kept.string() + " and the defaults are used"))
            << c.name << ": " << warning;
        // The oversized text is the cap plus 9 bytes of JSON around it, so reading it back under
        // the normal cap would be refused; twice the cap leaves room.
        EXPECT_EQ(platform::read_file_bytes(kept, 2 * platform::kSettingsFileSizeCap).value(), c.text) << c.name;
        // Nothing is salvaged from the unreadable text. The save starts from the defaults, so the
        // new path stands alone, even where an old one could be made out.
        EXPECT_EQ(load_app_settings().recent_project_paths, std::vector<std::string>{"/p/new.nrvfg"}) << c.name;
        // Once: the next write finds a readable file and says nothing.
        const auto again = save_restore_last_temporary_log(true);
        ASSERT_TRUE(again.has_value()) << c.name;
        EXPECT_FALSE(again->has_value()) << c.name;
        EXPECT_EQ(platform::read_file_bytes(kept, 2 * platform::kSettingsFileSizeCap).value(), c.text) << c.name;
    }
}

// Moving or replacing such an entry could destroy something that is not a settings file, so each
// call must refuse with an error and leave the folder as it was.
TEST_F(SettingsFile, AFifoOrALinkThatCannotBeReadIsNeverMovedOrWritten) {
    const fs::path folder = dir_ / "Narvo";
    const fs::path settings = folder / "settings.json";
    fs::create_directories(folder);
    // Opening a FIFO for reading normally waits for a writer, so a program that did not look at
    // the file type first would hang here.
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    std::ofstream(dir_ / "garbage.json") << "{\"recent_project_paths\": [";
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::string error;
    };
    const Case cases[] = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0); },
         "Not writing " + settings.string() + ": it is not a regular file"},
        {"link to a FIFO", [&] { fs::create_symlink(dir_ / "fifo", settings); },
         "Not writing " + settings.string() + ": it links to a file that could not be read (Refusing to read " +
             settings.string() + ": it is not a regular file)"},
        {"link to a file that is no JSON", [&] { fs::create_symlink(dir_ / "garbage.json", settings); },
         "Not writing " + settings.string() + ": it links to a file that could not be read (EOF while parsing"},
    };
    for (const auto& c : cases) {
        // This removes the link itself and not its target, so the FIFO and the garbage file last
        // through all the rows.
        fs::remove(settings);
        c.plant();
        // The status is taken without following links; otherwise a link replaced by a copy of its
        // target would look unchanged.
        const auto status_before = fs::symlink_status(settings).type();
        // All three calls run before the first check, so the later ones also show that an earlier
        // refusal left nothing behind.
        for (const auto& saved : {keep_unreadable_app_settings(), save_app_settings("/p/new.nrvfg"),
                                  save_restore_last_temporary_log(true)}) {
            ASSERT_FALSE(saved.has_value()) << c.name;
            EXPECT_TRUE(saved.error().starts_with(c.error)) << c.name << ": " << saved.error();
        }
        EXPECT_EQ(fs::symlink_status(settings).type(), status_before) << c.name;
        // Asking through symlink_status makes a dangling link count as present too, where a plain
        // exists would miss it.
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "settings.json.unreadable"))) << c.name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "settings.json.tmp"))) << c.name;
    }
    EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
    EXPECT_EQ(platform::read_file_bytes(dir_ / "garbage.json").value(), "{\"recent_project_paths\": [");
}

TEST_F(SettingsFile, ALinkToAReadableFileIsFollowedAndAnAbsentFileStartsFromTheDefaults) {
    fs::create_directories(dir_ / "Narvo");
    // With no file there is nothing to keep aside: the call succeeds and has no warning, and the
    // first save is just as quiet.
    EXPECT_FALSE(keep_unreadable_app_settings().value().has_value());
    EXPECT_FALSE(save_app_settings("/p/a.nrvfg").value().has_value());
    fs::rename(dir_ / "Narvo" / "settings.json", dir_ / "mine.json");
    fs::create_symlink(dir_ / "mine.json", dir_ / "Narvo" / "settings.json");
    EXPECT_FALSE(save_app_settings("/p/b.nrvfg").value().has_value());
    // The save wrote through the link. Had it renamed a new file over the link, "mine.json" would
    // have kept only the first path.
    EXPECT_TRUE(fs::is_symlink(dir_ / "Narvo" / "settings.json"));
    EXPECT_EQ(app_settings_from_text(platform::read_file_bytes(dir_ / "mine.json").value()).recent_project_paths,
              (std::vector<std::string>{"/p/b.nrvfg", "/p/a.nrvfg"}));
}

TEST_F(SettingsFile, ASettingsPathThatIsNoRegularFileReadsAsDefaults) {
    // A folder sits where the file belongs. Loading gives the defaults without an error, but
    // saving must report one, since the settings cannot be stored.
    fs::create_directories(dir_ / "Narvo" / "settings.json");
    EXPECT_EQ(load_app_settings(), AppSettings{});
    EXPECT_FALSE(save_app_settings("/p.nrvfg").has_value());
}

}  // namespace
}  // namespace narvo
