/*
 * Converts dock layouts and workspaces to JSON values and back. Plain structs in namespace stored
 * give the shape of the stored objects, Record specializations bind their members to JSON keys,
 * and Codec specializations copy between those structs and the dock model. Reading descends from a
 * workspace through its dock state, surfaces and trees to nodes and tab ids, and a failed step
 * returns its error to the caller instead of a value. Nodes and surfaces are tagged variants, so
 * their codecs choose the form by hand. The functions at the end are the entry points for the rest
 * of the program.
 */
#include "app/dock/state_json.hpp"

#include <cmath>

#include "json/record.hpp"

namespace narvo {
namespace stored {

// Plain records that mirror the stored objects member by member.
struct PointFields {
    float x = 0.0f;
    float y = 0.0f;
};
// The corners are dock::Point, not PointFields, so they pass through Codec<dock::Point> and its
// handling of coordinates that are not finite.
struct RectFields {
    dock::Point min;
    dock::Point max;
};
struct LeafBody {
    dock::Rect rect;
    dock::Rect viewport;
    std::vector<TabId> tabs;
    // Indices are uint64_t in these structs and std::size_t in the model; the codecs convert
    // between the two.
    std::uint64_t active = 0;
    float scroll = 0.0f;
};
// One body serves both split kinds. The direction is not in here, it is the key under which the
// body is stored.
struct SplitBody {
    dock::Rect rect;
    float fraction = 0.5f;
};
struct TreeFields {
    std::vector<dock::Node> nodes;
    std::optional<std::uint64_t> focused_node;
};
// Codec<dock::WindowState> fills this struct and its model twin by position, so both must keep the
// same member order. next_position and next_size have the same type, and swapping them in only one
// struct would still compile.
struct WindowFields {
    std::optional<dock::Rect> screen_rect;
    bool dragged = false;
    std::optional<dock::Point> next_position;
    std::optional<dock::Point> next_size;
    bool is_new = true;
};
struct TabContextMenuTexts {
    std::string close_button;
    std::string eject_button;
};
struct WindowTexts {
    std::string close_button_tooltip;
};
// The stored form nests the texts in two groups, while dock::Translations holds the same three
// strings flat; Codec<dock::DockState> maps one onto the other.
struct TranslationFields {
    TabContextMenuTexts tab_context_menu;
    WindowTexts window;
};
struct DockStateFields {
    std::vector<dock::Surface> surfaces;
    std::optional<std::uint64_t> focused_surface;
    TranslationFields translations;
};

}  // namespace stored

namespace json {

using namespace narvo::stored;

// The key strings in these Record specializations are the stored format. A C++ member can be
// renamed freely, but changing a string changes which files can be read.
template <>
struct Record<PointFields> {
    static constexpr std::string_view name = "Pos2";
    static constexpr auto fields = std::make_tuple(field("x", &PointFields::x), field("y", &PointFields::y));
};
template <>
struct Record<RectFields> {
    static constexpr std::string_view name = "Rect";
    static constexpr auto fields = std::make_tuple(field("min", &RectFields::min), field("max", &RectFields::max));
};
template <>
struct Record<LeafBody> {
    static constexpr std::string_view name = "LeafNode";
    static constexpr auto fields =
        std::make_tuple(field("rect", &LeafBody::rect), field("viewport", &LeafBody::viewport), field("tabs", &LeafBody::tabs),
                        field("active", &LeafBody::active), field("scroll", &LeafBody::scroll));
};
template <>
struct Record<SplitBody> {
    static constexpr std::string_view name = "SplitNode";
    static constexpr auto fields = std::make_tuple(field("rect", &SplitBody::rect), field("fraction", &SplitBody::fraction));
};
template <>
struct Record<TreeFields> {
    static constexpr std::string_view name = "Tree";
    static constexpr auto fields =
        std::make_tuple(field("nodes", &TreeFields::nodes), field("focused_node", &TreeFields::focused_node, kOptional));
};
// The key "new" belongs to is_new, since new is a C++ keyword and cannot name a member. In this
// and the other records kOptional goes with exactly those members that are std::optional.
template <>
struct Record<WindowFields> {
    static constexpr std::string_view name = "WindowState";
    static constexpr auto fields = std::make_tuple(
        field("screen_rect", &WindowFields::screen_rect, kOptional), field("dragged", &WindowFields::dragged),
        field("next_position", &WindowFields::next_position, kOptional),
        field("next_size", &WindowFields::next_size, kOptional), field("new", &WindowFields::is_new));
};
template <>
struct Record<TabContextMenuTexts> {
    static constexpr std::string_view name = "TabContextMenuTranslations";
    static constexpr auto fields = std::make_tuple(field("close_button", &TabContextMenuTexts::close_button),
                                                   field("eject_button", &TabContextMenuTexts::eject_button));
};
template <>
struct Record<WindowTexts> {
    static constexpr std::string_view name = "WindowTranslations";
    static constexpr auto fields = std::make_tuple(field("close_button_tooltip", &WindowTexts::close_button_tooltip));
};
template <>
struct Record<TranslationFields> {
    static constexpr std::string_view name = "Translations";
    static constexpr auto fields = std::make_tuple(field("tab_context_menu", &TranslationFields::tab_context_menu),
                                                   field("window", &TranslationFields::window));
};
template <>
struct Record<DockStateFields> {
    static constexpr std::string_view name = "DockState";
    static constexpr auto fields =
        std::make_tuple(field("surfaces", &DockStateFields::surfaces),
                        field("focused_surface", &DockStateFields::focused_surface, kOptional),
                        field("translations", &DockStateFields::translations));
};
template <>
struct Record<Workspace> {
    static constexpr std::string_view name = "Workspace";
    static constexpr auto fields = std::make_tuple(field("name", &Workspace::name), field("dock_state", &Workspace::dock_state));
};

// A tab id is stored as one string. The JSON type is checked here, because as_string is only meant
// for strings; a string that does not parse returns the error of parse_tab_id as it is, without
// ctx.
template <>
struct Codec<TabId> {
    static Result<TabId> read(const Value& v, const ReadContext& ctx) {
        if (!v.is_string()) return std::unexpected(invalid_type(ctx, v, "a string"));
        return parse_tab_id(v.as_string());
    }
    static Value write(const TabId& tab) { return Value(format_tab_id(tab)); }
};

// A coordinate that is not finite (a never-drawn rect) is written as null.
template <>
struct Codec<dock::Point> {
    static Result<dock::Point> read(const Value& v, const ReadContext& ctx) {
        auto p = Codec<PointFields>::read(v, ctx);
        // The error has to be moved into a new Result because the two Result types differ. The
        // codecs below repeat this pattern.
        if (!p) return std::unexpected(std::move(p.error()));
        return dock::Point{p->x, p->y};
    }
    static Value write(const dock::Point& p) {
        // JSON has no number for infinity or NaN, so both become null. Rect::nothing(), with min
        // at +inf and max at -inf, is therefore written with four nulls.
        const auto coordinate = [](float f) { return std::isfinite(f) ? Value(f) : Value(nullptr); };
        // Built by hand instead of through Codec<PointFields>, as a plain float member leaves no
        // place for the null. The keys must stay equal to those in Record<PointFields>, which read
        // uses.
        Value out = Value::object();
        out.push_member("x", coordinate(p.x));
        out.push_member("y", coordinate(p.y));
        return out;
    }
};

// Must stand after Codec<dock::Point>: using Codec<RectFields> here needs the point codec, and a
// specialization has to be declared before its first use. The same holds for tree before surface
// and surface before dock state.
template <>
struct Codec<dock::Rect> {
    static Result<dock::Rect> read(const Value& v, const ReadContext& ctx) {
        auto r = Codec<RectFields>::read(v, ctx);
        if (!r) return std::unexpected(std::move(r.error()));
        return dock::Rect{r->min, r->max};
    }
    static Value write(const dock::Rect& r) { return Codec<RectFields>::write(RectFields{r.min, r.max}); }
};

namespace {

// A value written as {"Name": inner}: finds the single key.
Result<const Member*> single_key(const Value& v, const ReadContext& ctx, std::string_view expected) {
    // An empty object and one with two keys are both refused, so the tag is never ambiguous. The
    // returned pointer refers into v and is valid only as long as v is alive and unchanged.
    if (!v.is_object()) return std::unexpected(invalid_type(ctx, v, expected));
    const auto& members = v.as_object();
    if (members.size() != 1) return std::unexpected(invalid_value(ctx, v, "map with a single key"));
    return &members.front();
}

// Counterpart of single_key: tagged("Leaf", body) gives {"Leaf": body}, an object with exactly the
// one member that single_key asks for.
Value tagged(std::string_view tag, Value inner) {
    Value out = Value::object();
    out.push_member(std::string(tag), std::move(inner));
    return out;
}

}  // namespace

template <>
struct Codec<dock::Node> {
    static Result<dock::Node> read(const Value& v, const ReadContext& ctx) {
        static constexpr std::string_view kNames[] = {"Empty", "Leaf", "Vertical", "Horizontal"};
        // Only the kind without a body is stored as a bare string. "Leaf" as a string is an error
        // too, since its body would be missing.
        if (v.is_string()) {
            if (v.as_string() == "Empty") return dock::Node{};
            return std::unexpected(unknown_variant(ctx, v, v.as_string(), kNames, 4));
        }
        auto member = single_key(v, ctx, "enum Node");
        if (!member) return std::unexpected(std::move(member.error()));
        const Member& m = **member;
        dock::Node node;
        // Only the members that a kind uses are stored. A leaf comes back with fraction at its
        // default 0.5, and a split with no tabs and a default viewport.
        if (m.key == "Leaf") {
            auto body = Codec<LeafBody>::read(m.value, ctx);
            if (!body) return std::unexpected(std::move(body.error()));
            node.kind = dock::NodeKind::Leaf;
            node.rect = body->rect;
            node.viewport = body->viewport;
            node.tabs = std::move(body->tabs);
            node.active = static_cast<std::size_t>(body->active);
            node.scroll = body->scroll;
            return node;
        }
        if (m.key == "Vertical" || m.key == "Horizontal") {
            auto body = Codec<SplitBody>::read(m.value, ctx);
            if (!body) return std::unexpected(std::move(body.error()));
            node.kind = m.key == "Vertical" ? dock::NodeKind::Vertical : dock::NodeKind::Horizontal;
            node.rect = body->rect;
            node.fraction = body->fraction;
            return node;
        }
        // Also reached by an object keyed "Empty", because that kind is accepted only as a string.
        // The 4 is the length of kNames and must change with it.
        return std::unexpected(unknown_variant(ctx, m, kNames, 4));
    }
    static Value write(const dock::Node& n) {
        switch (n.kind) {
            // Holes have to be written, as a node's index is its position in the tree. With a root
            // split, a leaf at 1 and a split at 2, the children of 2 sit at 5 and 6, so the array
            // has seven entries with "Empty" at 3 and 4.
            case dock::NodeKind::Empty: return Value("Empty");
            case dock::NodeKind::Leaf:
                return tagged("Leaf", Codec<LeafBody>::write(LeafBody{n.rect, n.viewport, n.tabs, n.active, n.scroll}));
            case dock::NodeKind::Vertical: return tagged("Vertical", Codec<SplitBody>::write(SplitBody{n.rect, n.fraction}));
            case dock::NodeKind::Horizontal: return tagged("Horizontal", Codec<SplitBody>::write(SplitBody{n.rect, n.fraction}));
        }
        // The cases above return for every enumerator; this covers a kind holding some other
        // value, so that the function still returns.
        return Value("Empty");
    }
};

template <>
struct Codec<dock::Tree> {
    static Result<dock::Tree> read(const Value& v, const ReadContext& ctx) {
        auto t = Codec<TreeFields>::read(v, ctx);
        if (!t) return std::unexpected(std::move(t.error()));
        dock::Tree tree;
        tree.nodes = std::move(t->nodes);
        if (t->focused_node) tree.focused_node = static_cast<std::size_t>(*t->focused_node);
        return tree;
    }
    static Value write(const dock::Tree& tree) {
        // Stays without a value when no node is focused, which keeps "no focus" apart from a focus
        // on the root at index 0.
        std::optional<std::uint64_t> focused;
        if (tree.focused_node) focused = *tree.focused_node;
        return Codec<TreeFields>::write(TreeFields{tree.nodes, focused});
    }
};

template <>
struct Codec<dock::WindowState> {
    static Result<dock::WindowState> read(const Value& v, const ReadContext& ctx) {
        auto w = Codec<WindowFields>::read(v, ctx);
        if (!w) return std::unexpected(std::move(w.error()));
        return dock::WindowState{w->screen_rect, w->dragged, w->next_position, w->next_size, w->is_new};
    }
    static Value write(const dock::WindowState& w) {
        return Codec<WindowFields>::write(WindowFields{w.screen_rect, w.dragged, w.next_position, w.next_size, w.is_new});
    }
};

// A main surface is {"Main": tree}, a floating window {"Window": [tree, window state]}, and an
// empty one the string "Empty". The window state is stored for windows only, so a main surface
// reads back with a default one.
template <>
struct Codec<dock::Surface> {
    static Result<dock::Surface> read(const Value& v, const ReadContext& ctx) {
        static constexpr std::string_view kNames[] = {"Empty", "Main", "Window"};
        if (v.is_string()) {
            if (v.as_string() == "Empty") return dock::Surface{};
            return std::unexpected(unknown_variant(ctx, v, v.as_string(), kNames, 3));
        }
        auto member = single_key(v, ctx, "enum Surface");
        if (!member) return std::unexpected(std::move(member.error()));
        const Member& m = **member;
        dock::Surface surface;
        if (m.key == "Main") {
            auto tree = Codec<dock::Tree>::read(m.value, ctx);
            if (!tree) return std::unexpected(std::move(tree.error()));
            surface.kind = dock::SurfaceKind::Main;
            surface.tree = std::move(*tree);
            return surface;
        }
        if (m.key == "Window") {
            const Value& pair = m.value;
            if (!pair.is_array()) return std::unexpected(invalid_type(ctx, pair, "tuple variant Surface::Window"));
            const auto& items = pair.as_array();
            // The length is settled before items[0] and items[1] are touched: one element gives
            // the length error, three give the error for too many. Only a pair goes on.
            if (items.size() < 2) {
                return std::unexpected(invalid_length(ctx, pair, items.size(), "tuple variant Surface::Window with 2 elements"));
            }
            if (items.size() > 2) return std::unexpected(too_many_elements(ctx, pair, 2));
            auto tree = Codec<dock::Tree>::read(items[0], ctx);
            if (!tree) return std::unexpected(std::move(tree.error()));
            auto window = Codec<dock::WindowState>::read(items[1], ctx);
            if (!window) return std::unexpected(std::move(window.error()));
            surface.kind = dock::SurfaceKind::Window;
            surface.tree = std::move(*tree);
            surface.window = *window;
            return surface;
        }
        return std::unexpected(unknown_variant(ctx, m, kNames, 3));
    }
    static Value write(const dock::Surface& s) {
        switch (s.kind) {
            case dock::SurfaceKind::Empty: return Value("Empty");
            case dock::SurfaceKind::Main: return tagged("Main", Codec<dock::Tree>::write(s.tree));
            case dock::SurfaceKind::Window: {
                // The order is fixed, tree first and window state second, because read tells the
                // two apart by position alone.
                Value pair = Value::array();
                pair.push(Codec<dock::Tree>::write(s.tree));
                pair.push(Codec<dock::WindowState>::write(s.window));
                return tagged("Window", std::move(pair));
            }
        }
        return Value("Empty");
    }
};

template <>
struct Codec<dock::DockState> {
    static Result<dock::DockState> read(const Value& v, const ReadContext& ctx) {
        auto d = Codec<DockStateFields>::read(v, ctx);
        if (!d) return std::unexpected(std::move(d.error()));
        dock::DockState state;
        state.surfaces = std::move(d->surfaces);
        if (d->focused_surface) state.focused_surface = static_cast<std::size_t>(*d->focused_surface);
        // Replaces all three texts at once, so the defaults in dock::Translations, such as
        // "Close", do not remain after a successful read. The strings are matched by position, in
        // the order close, eject, tooltip.
        state.translations = dock::Translations{d->translations.tab_context_menu.close_button,
                                                d->translations.tab_context_menu.eject_button,
                                                d->translations.window.close_button_tooltip};
        return state;
    }
    static Value write(const dock::DockState& s) {
        std::optional<std::uint64_t> focused;
        if (s.focused_surface) focused = *s.focused_surface;
        // The inner braces follow the two nested groups: the first holds both button texts, the
        // second the tooltip.
        const TranslationFields texts{{s.translations.close_button, s.translations.eject_button},
                                      {s.translations.close_button_tooltip}};
        return Codec<DockStateFields>::write(DockStateFields{s.surfaces, focused, texts});
    }
};

}  // namespace json

json::Value dock_state_to_value(const dock::DockState& state) { return json::to_value(state); }

json::Result<dock::DockState> dock_state_from_value(const json::Value& value) { return json::read_value<dock::DockState>(value); }

// Writes a single workspace, whereas the from_json functions below read an optional list. The
// writer that matches them is serialize_workspaces_field.
json::Value Workspace::to_json_value() const { return json::to_value(*this); }

// The optional inside the Result keeps three outcomes apart: an error, no list at all, and a list
// that may be empty. Callers have to check the Result before the optional.
json::Result<std::optional<std::vector<Workspace>>> Workspace::from_json_value(const json::Value& value) {
    return json::read_value<std::optional<std::vector<Workspace>>>(value);
}

// Same result as from_json_value, but starts from raw text, so malformed JSON is reported through
// the same Result.
json::Result<std::optional<std::vector<Workspace>>> Workspace::from_json_text(std::string_view text) {
    return json::read_text<std::optional<std::vector<Workspace>>>(text);
}

json::Value serialize_workspaces_field(const std::optional<std::vector<Workspace>>& workspaces) {
    return json::to_value(workspaces);
}

// Reads a bare array of tab id strings outside any layout, in the same form as the "tabs" member
// of a leaf, since both use Codec<TabId> for the elements.
json::Result<std::vector<TabId>> read_tab_list(const json::Value& value) {
    return json::read_value<std::vector<TabId>>(value);
}

}  // namespace narvo
