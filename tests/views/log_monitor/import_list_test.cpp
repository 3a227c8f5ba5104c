/*
 * Covers the list of log files offered for import, kept as two values: the ordered paths and the
 * set of ticked ones. Adding and removing return a new list and change the tick set in place, so
 * the tests check both after a call. New entries arrive ticked, while picking a listed path again
 * leaves list and ticks alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "views/log_monitor/import_list.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

TEST(LogImportList, LongNamesAreShortenedInTheMiddle) {
    const std::string name46 = std::string(40, 'a') + ".blf.x";
    ASSERT_EQ(name46.size(), 46u);
    EXPECT_EQ(log_file_display_name("/logs/" + name46), name46);
    const std::string name47 = "0123456789abcdefghijKLMNOPQRSTUVWXYZ0123456.blf";
    ASSERT_EQ(name47.size(), 47u);
    // A shortened name is again 46 characters long: 21 from the front, 3 dots and 22 from the end,
    // which keeps the extension readable.
    EXPECT_EQ(log_file_display_name("/logs/" + name47), name47.substr(0, 21) + "..." + name47.substr(47 - 22));
    EXPECT_EQ(log_file_display_name("/"), "/") << "a path without a file name shows whole";
}

TEST(LogImportList, AddRemoveAndLoadKeepOrderAndTicks) {
    LogPathSet ticks;
    LogPathList list = add_picked_log_files({}, ticks, {"/a/one.blf", "/a/two.asc", "/a/one.blf"});
    EXPECT_EQ(list, (LogPathList{"/a/one.blf", "/a/two.asc"}));
    EXPECT_EQ(ticks.size(), 2u);
    ticks.erase("/a/two.asc");
    EXPECT_EQ(add_picked_log_files(list, ticks, {"/a/two.asc", "/a/one.blf"}), list) << "picking them again changes nothing";
    EXPECT_FALSE(ticks.contains("/a/two.asc")) << "nor their ticks";
    // The byte 0xFF never occurs in UTF-8, so this path is left out without disturbing the others.
    EXPECT_EQ(add_picked_log_files(list, ticks, {fs::path(std::string("/a/\xFF.blf"))}), list) << "not valid text";

    list = add_picked_log_files(list, ticks, {"/b/three.trc"});
    EXPECT_EQ(ticked_log_paths(list, ticks), (LogPathList{"/a/one.blf", "/b/three.trc"})) << "#1 and #3, in list order";
    // The folder of the first entry, not that of /b/three.trc, which was added last.
    EXPECT_EQ(log_picker_start_folder(list), fs::path("/a"));

    const LogPathList removed = remove_log_path(list, ticks, 0);
    EXPECT_EQ(removed.front(), fs::path("/a/two.asc")) << "the second entry becomes #1";
    EXPECT_FALSE(ticks.contains("/a/one.blf"));
    // Index 9 lies beyond the two entries left and removes nothing.
    EXPECT_EQ(remove_log_path(removed, ticks, 9), removed);
}

TEST(LogImportList, OnlyChunkedLogFoldersAreAdded) {
    // The extension matches in either case and with a trailing slash, but it needs a name in front
    // of it.
    const std::pair<const char*, bool> cases[] = {
        {"/logs/Trace.NRVLOG", true}, {"/logs/run.nrvlog", true}, {"/logs/run.nrvlog/", true},
        {"/logs/nrvlog", false},      {"/logs/.nrvlog", false},   {"/logs/run.blf", false}};
    for (const auto& [path, accepted] : cases) EXPECT_EQ(is_chunked_log_folder_name(path), accepted) << path;

    LogPathSet ticks;
    auto list = add_picked_log_folder({"/x.blf"}, ticks, "/logs/Trace.NRVLOG");
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(*list, (LogPathList{"/x.blf", "/logs/Trace.NRVLOG"}));
    EXPECT_TRUE(ticks.contains("/logs/Trace.NRVLOG"));
    ticks.clear();
    EXPECT_EQ(add_picked_log_folder(*list, ticks, "/logs/Trace.NRVLOG"), list) << "listed already: unchanged";
    EXPECT_TRUE(ticks.empty());
    // A refused folder gives no list at all, which tells it apart from a duplicate, where the
    // unchanged list comes back.
    EXPECT_FALSE(add_picked_log_folder(*list, ticks, "/logs/plain").has_value());
}

}  // namespace
}  // namespace narvo
