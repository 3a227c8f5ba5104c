#pragma once

// Small App Builder widgets, blocks and DBC signals for tests.

#include <cstdint>
#include <string>

#include "app_builder/document.hpp"
#include "dbc/model.hpp"

namespace narvo::test {

inline GuiWidget make_widget(std::uint64_t id, std::string name = {}, GuiWidgetKind kind = GuiButton{},
                             GuiVec2 position = {24.0F, 24.0F}, GuiVec2 size = {120.0F, 40.0F}) {
    GuiWidget widget;
    widget.id = id;
    widget.name = std::move(name);
    widget.kind = std::move(kind);
    widget.position = position;
    widget.size = size;
    return widget;
}

inline GuiBlock make_block(std::uint64_t id, std::string name = {}, GuiBlockKind kind = GuiEndBlock{},
                           GuiVec2 position = {24.0F, 24.0F}) {
    GuiBlock block;
    block.id = id;
    block.name = std::move(name);
    block.kind = std::move(kind);
    block.position = position;
    return block;
}

inline Signal make_signal(std::string name, std::uint64_t start_bit, std::uint64_t size) {
    Signal signal;
    signal.name = std::move(name);
    signal.start_bit = start_bit;
    signal.signal_size = size;
    return signal;
}

}  // namespace narvo::test
