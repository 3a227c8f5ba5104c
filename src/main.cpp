#include <CLI/CLI.hpp>

int main(int argc, char** argv) {
    CLI::App app{"Narvo: CAN and CAN FD bus analyser"};
    app.set_version_flag("--version", NARVO_VERSION);
    CLI11_PARSE(app, argc, argv);
    return 0;
}
