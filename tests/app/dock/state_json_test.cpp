/*
 * Pins the JSON text of stored workspaces in both directions. Reading goes from text through
 * Workspace::from_json_text, or from an already parsed tree through from_json_value; writing goes
 * through serialize_workspaces_field and then json::write_pretty. Two written forms are covered:
 * the direct one, where a rect that was never drawn becomes null coordinates, and a project form
 * that is key-sorted and has its nulls zeroed first, because the reader refuses null as a
 * coordinate. A table of short texts then fixes what the reader accepts and the exact message of
 * its refusals.
 */
#include "app/dock/state_json.hpp"

#include <gtest/gtest.h>

#include "json/record.hpp"

namespace narvo {
namespace {

// The documented example: "Workspace 1" split side by side at 0.5.
constexpr std::string_view kExampleWorkspaces = R"J([
  {
    "name": "Workspace 1",
    "dock_state": {
      "surfaces": [
        {
          "Main": {
            "nodes": [
              {
                "Horizontal": {
                  "rect": {
                    "min": {
                      "x": 0.0,
                      "y": 48.0
                    },
                    "max": {
                      "x": 1200.0,
                      "y": 800.0
                    }
                  },
                  "fraction": 0.5
                }
              },
              {
                "Leaf": {
                  "rect": {
                    "min": {
                      "x": 0.0,
                      "y": 48.0
                    },
                    "max": {
                      "x": 598.5,
                      "y": 800.0
                    }
                  },
                  "viewport": {
                    "min": {
                      "x": 0.0,
                      "y": 72.0
                    },
                    "max": {
                      "x": 598.5,
                      "y": 800.0
                    }
                  },
                  "tabs": [
                    "LogView(1)",
                    "Transmit(1)"
                  ],
                  "active": 0,
                  "scroll": 0.0
                }
              },
              {
                "Leaf": {
                  "rect": {
                    "min": {
                      "x": null,
                      "y": null
                    },
                    "max": {
                      "x": null,
                      "y": null
                    }
                  },
                  "viewport": {
                    "min": {
                      "x": null,
                      "y": null
                    },
                    "max": {
                      "x": null,
                      "y": null
                    }
                  },
                  "tabs": [
                    "SignalView(1)"
                  ],
                  "active": 0,
                  "scroll": 0.0
                }
              }
            ],
            "focused_node": null
          }
        }
      ],
      "focused_surface": null,
      "translations": {
        "tab_context_menu": {
          "close_button": "Close",
          "eject_button": "Eject"
        },
        "window": {
          "close_button_tooltip": "This window contains non-closable tabs."
        }
      }
    }
  }
])J";

// Zeroing the nulls loses the difference between a rect that was never drawn and one of zero size.
// The test therefore reads a repaired copy and puts Rect::nothing() back by hand before it
// compares the written text with the example.
TEST(WorkspaceStoredForm, TheExampleReadsAndWritesBackByteForByte) {
    auto tree = json::parse(kExampleWorkspaces);
    ASSERT_TRUE(tree.has_value());
    json::Value repaired = *tree;
    // The second leaf has null coordinates, which would end the read with "invalid type: null,
    // expected f32". The null focused_node and focused_surface are no obstacle, as optional
    // fields.
    zero_null_coordinates(repaired);
    auto read = Workspace::from_json_value(repaired);
    ASSERT_TRUE(read.has_value()) << read.error().display();
    ASSERT_TRUE(read->has_value());
    // Two layers are unwrapped here: the outer one says whether the read failed, the inner one
    // whether it produced a list. Both are asserted above because dereferencing an empty one is
    // not allowed.
    const auto& list = **read;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "Workspace 1");
    const auto& nodes = list[0].dock_state.surfaces.at(0).tree.nodes;
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].kind, dock::NodeKind::Horizontal);
    // Stored tab names need not match the enumerators: "LogView(1)" becomes TabKind::LogMonitor
    // with instance 1.
    EXPECT_EQ(nodes[1].tabs, (std::vector<TabId>{{TabKind::LogMonitor, 1}, {TabKind::Transmit, 1}}));
    EXPECT_EQ(nodes[2].rect, (dock::Rect{{0, 0}, {0, 0}}));

    // Written back directly, a never-drawn rect comes out as null again.
    std::vector<Workspace> drawn = list;
    // Node 2 is the leaf whose nulls were zeroed. Both its rect and its viewport must go back to
    // nothing(), or the output would show 0.0 where the example has null.
    drawn[0].dock_state.surfaces[0].tree.nodes[2].rect = dock::Rect::nothing();
    drawn[0].dock_state.surfaces[0].tree.nodes[2].viewport = dock::Rect::nothing();
    // The comparison covers key order, two-space indentation and number style such as 0.0 beside
    // the integer 0. The example ends right at its closing bracket, so the writer may not add a
    // final newline.
    EXPECT_EQ(json::write_pretty(serialize_workspaces_field(drawn)), kExampleWorkspaces);
}

// Compares two saved texts rather than two lists of workspaces: saving turns undrawn rects into
// zeros, so the loaded layout differs from the original in memory while its second save must still
// match the first.
TEST(WorkspaceStoredForm, ProjectFormIsStableAcrossSaveAndLoad) {
    std::vector<Workspace> workspaces = default_workspaces();
    // A floating window too.
    dock::DropTarget to;
    to.kind = dock::DropTarget::Kind::NewWindow;
    // A window rect is kept as position and size: these corners give a window at (100, 120)
    // measuring 500 - 100 = 400 by 420 - 120 = 300.
    to.window_rect = dock::Rect{{100, 120}, {500, 420}};
    auto& ds = workspaces[1].dock_state;
    ds.move_tab(*ds.find_tab({TabKind::Console, 2}), to);

    // Builds the project form. The default layouts have not been drawn, so their rects serialize
    // as nulls, and without the zeroing step the load below would be refused.
    const auto save = [](const std::vector<Workspace>& list) {
        json::Value tree = json::sorted_tree(serialize_workspaces_field(list));
        zero_null_coordinates(tree);
        return json::write_pretty(tree);
    };
    const std::string first = save(workspaces);
    // The root split's fraction is 0.7 held as a 32-bit float, whose nearest value lies slightly
    // below 0.7. Widened to a double it prints with these digits, so finding "0.7" instead would
    // mean the number was written from the narrow type.
    EXPECT_NE(first.find("0.699999988079071"), std::string::npos) << "f32 widened in the project form";
    auto loaded = Workspace::from_json_text(first);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
    const std::string second = save(**loaded);
    EXPECT_EQ(first, second);
    EXPECT_EQ((**loaded)[1].dock_state.surfaces.size(), 2u);
    EXPECT_EQ((**loaded)[1].dock_state.surfaces[1].kind, dock::SurfaceKind::Window);
}

// With finite coordinates in place the direct form needs no repair, so here the loaded workspaces
// can be compared with the originals as values as well as by text.
TEST(WorkspaceStoredForm, DirectFormRoundTripsAfterDrawing) {
    std::vector<Workspace> workspaces = default_workspaces();
    for (auto& ws : workspaces) {
        for (auto& node : ws.dock_state.surfaces[0].tree.nodes) {
            // Empty nodes are stored as the bare word "Empty" and have no place for a rect, so
            // coordinates set on one would be lost and break the equality below. 333.3 has no
            // exact binary form, which makes it a real test of float round trips.
            if (!node.is_empty()) node.rect = dock::Rect{{1.25f, 2.5f}, {333.3f, 444.4f}};
            // Only leaves carry a viewport in the stored form; a split has just its rect and
            // fraction.
            if (node.is_leaf()) node.viewport = dock::Rect{{1.25f, 22.5f}, {333.3f, 444.4f}};
        }
    }
    const std::string text = json::write_pretty(serialize_workspaces_field(workspaces));
    auto back = Workspace::from_json_text(text);
    ASSERT_TRUE(back.has_value()) << back.error().display();
    EXPECT_EQ(**back, workspaces);
    EXPECT_EQ(json::write_pretty(serialize_workspaces_field(**back)), text);
}

TEST(WorkspaceStoredForm, ReaderRules) {
    struct Case {
        std::string_view text;
        std::string_view error;  // empty: reads
    };
    const std::string tr =
        R"J("translations":{"tab_context_menu":{"close_button":"C","eject_button":"E"},"window":{"close_button_tooltip":"T"}})J";
    // Leaves out focused_surface, so the cases built on it also show that this field may be
    // missing.
    const std::string empty_layout = R"J({"surfaces":["Empty"],)J" + tr + "}";
    const std::string leaf = R"J({"Leaf":{"rect":{"min":{"x":0,"y":0},"max":{"x":1,"y":1}},"viewport":{"min":{"x":0,"y":0},"max":{"x":1,"y":1}},"tabs":["Console(2)"],"active":0,"scroll":0}})J";
    const std::string ok_layout = R"J({"surfaces":[{"Main":{"nodes":[)J" + leaf + R"J(,"Empty"]}}],"focused_surface":0,)J" + tr + "}";
    // Pairs of input and expected message, where an empty message means the text must read.
    // Accepted shapes include unknown extra fields and a workspace given as an array of its fields
    // in order. The entry at index 7, built on ok_layout, is read again after the loop, so
    // inserting a case before it means changing that index.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"null", ""},
        {"[]", ""},
        {R"J([{"name":"A","dock_state":)J" + empty_layout + R"J(,"extra":1}])J", ""},
        {R"J([["A",)J" + empty_layout + "]]", ""},
        {R"J([["A"]])J", "invalid length 1, expected struct Workspace with 2 elements"},
        {R"J([{"dock_state":)J" + empty_layout + "}]", "missing field `name`"},
        {R"J([{"name":"A","name":"B","dock_state":)J" + empty_layout + "}]", "duplicate field `name`"},
        {R"J([{"name":"A","dock_state":)J" + ok_layout + "}]", ""},
        {"5", "invalid type: integer `5`, expected a sequence"},
        {R"J([{"name":"A","dock_state":{"surfaces":[],"translations":{"tab_context_menu":{"close_button":"C"},"window":{"close_button_tooltip":"T"}}}}])J",
         "missing field `eject_button`"},
        {R"J([{"name":"A","dock_state":{"surfaces":[],"focused_surface":-1,)J" + tr + "}}]",
         "invalid value: integer `-1`, expected u64"},
        {R"J([{"name":"A","dock_state":{"surfaces":[{"Main":{"nodes":[{"Leaf":{"rect":{"min":{"x":null,"y":0},"max":{"x":1,"y":1}},"viewport":{"min":{"x":0,"y":0},"max":{"x":1,"y":1}},"tabs":[],"active":0,"scroll":0}}]}}],)J" + tr + "}}]",
         "invalid type: null, expected f32"},
        {R"J([{"name":"A","dock_state":{"surfaces":[{"Main":{"nodes":[{"Vertical":{"rect":{"min":{"x":0,"y":0},"max":{"x":1,"y":1}},"fraction":null}}]}}],)J" + tr + "}}]",
         "invalid type: null, expected f32"},
        {R"J([{"name":"A","dock_state":{"surfaces":[{"Main":{"nodes":[{"Leaf":{"rect":{"min":{"x":0,"y":0},"max":{"x":1,"y":1}},"viewport":{"min":{"x":0,"y":0},"max":{"x":1,"y":1}},"tabs":[3],"active":0,"scroll":0}}]}}],)J" + tr + "}}]",
         "invalid type: integer `3`, expected a string"},
    };
    for (const auto& [text, error] : cases) {
        auto read = Workspace::from_json_text(text);
        if (error.empty()) {
            EXPECT_TRUE(read.has_value()) << text << "\n" << (read ? "" : read.error().display());
        } else {
            // Must stop the test on an unexpected success, since the lines below take the error of
            // a failed read.
            ASSERT_FALSE(read.has_value()) << text;
            EXPECT_EQ(read.error().message, error) << text;
            EXPECT_NE(read.error().position.line, 0u) << "text route errors carry a position";
        }
    }
    const auto read = Workspace::from_json_text(cases[7].first);
    const auto& layout = (**read)[0].dock_state;
    EXPECT_EQ(layout.surfaces[0].tree.nodes.size(), 2u) << "trailing Empty entries keep their positions";
    EXPECT_EQ(layout.translations.close_button, "C");
    // The surface is focused, but its tree names no focused node, so there is no focused tab.
    EXPECT_EQ(layout.focused_tab(), std::nullopt);
    EXPECT_EQ(layout.surfaces[0].tree.nodes[0].tabs[0], (TabId{TabKind::Console, 2}));
}

TEST(WorkspaceStoredForm, TabListNeedsStrings) {
    // A name without a number gets instance 1, a plus sign before the number is accepted, and
    // "Statistics" reads as the SignalGraph kind.
    EXPECT_EQ(*read_tab_list(*json::parse(R"J(["Statistics","Script(+2)"])J")),
              (std::vector<TabId>{{TabKind::SignalGraph, 1}, {TabKind::Script, 2}}));
    EXPECT_FALSE(read_tab_list(*json::parse(R"J({"a":1})J")).has_value());
    // One bad element refuses the whole list; the valid tab before it is not returned on its own.
    EXPECT_FALSE(read_tab_list(*json::parse(R"J(["LogView(1)",null])J")).has_value());
}

}  // namespace
}  // namespace narvo
