/*
 * Builds const databases for tests by two routes: DBC text is written into the test's folder and
 * read back through the file loader, or parsed in place without touching the disk. Either way a
 * load or parse error becomes a non-fatal test failure and a null pointer. The test keeps running
 * after that, so a caller must check the pointer before it uses the database.
 */
#include "support/dbc_fixtures.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <fmt/format.h>

namespace narvo::test {
namespace {

std::shared_ptr<const DbcDatabase> written(const std::filesystem::path& path, const std::string& text) {
    {
        // The inner scope closes the stream, which flushes the text before load_dbc_file opens the
        // same path.
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    auto loaded = load_dbc_file(path);
    if (!loaded) {
        ADD_FAILURE() << path << ": " << loaded.error();
        return nullptr;
    }
    return std::make_shared<const DbcDatabase>(std::move(*loaded));
}

}  // namespace

std::shared_ptr<const DbcDatabase> write_two_message_dbc(const std::filesystem::path& folder) {
    return written(folder / "two_messages.dbc",
                   "VERSION \"\"\n"
                   "NS_ :\n"
                   "BS_:\n"
                   "BU_:\n\n"
                   "BO_ 100 TestMessage: 3 Vector__XXX\n"
                   " SG_ SignalWithBoth : 0|8@1+ (1,0) [0|100] \"km/h\" Vector__XXX\n"
                   " SG_ SignalWithOnlyMax : 8|8@1+ (1,0) [0|0] \"\" Vector__XXX\n"
                   " SG_ SignalNoBounds : 16|8@1+ (1,0) [0|0] \"\" Vector__XXX\n\n"
                   "BO_ 200 SensorMessage: 1 Vector__XXX\n"
                   " SG_ Temp : 0|8@1- (0.5,40) [-40|87.5] \"degC\" Vector__XXX\n");
}

std::shared_ptr<const DbcDatabase> write_vehicle_dbc(const std::filesystem::path& folder) {
    std::string text = "VERSION \"\"\nNS_ :\nBS_:\nBU_: ECU\n";
    for (std::uint32_t i = 0; i < 100; ++i) {
        const std::string name = i == 70 ? std::string("Engine_RPM") : fmt::format("Body{}", i);
        const std::string first = i == 40 ? std::string("EngineRPM") : fmt::format("Level{}", i);
        // The id is printed in decimal, as DBC text writes it: i = 70 gives "BO_ 326 Engine_RPM"
        // (0x146), and i = 40 gives "BO_ 296 Body40" (0x128), whose first signal is EngineRPM.
        text += fmt::format("\nBO_ {} {}: 8 ECU\n", 0x100 + i, name);
        text += fmt::format(" SG_ {} : 0|16@1+ (1,0) [0|0] \"\" Vector__XXX\n", first);
        text += fmt::format(" SG_ Counter{} : 16|8@1+ (1,0) [0|0] \"\" Vector__XXX\n", i);
    }
    return written(folder / "vehicle.dbc", text);
}

std::shared_ptr<const DbcDatabase> dbc_from_text(std::string_view text, const std::filesystem::path& file_name) {
    auto parsed = parse_dbc_text(text);
    if (!parsed) {
        ADD_FAILURE() << file_name << ": " << parsed.error();
        return nullptr;
    }
    return std::make_shared<const DbcDatabase>(std::move(*parsed), file_name, text);
}

}  // namespace narvo::test
