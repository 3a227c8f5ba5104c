/*
 * Describes, as compile-time tables, how App Builder widgets, blocks and links map to JSON. Enum
 * tables pair a stored word with an enumerator, Record tables list keys with their members, and
 * Union tables name the alternatives of a variant; the generic readers and writers in the json
 * headers work from these. The tables nest: a widget or block record leads to its kind, which
 * leads to the record of the chosen alternative. Types that do not fit a table have a Codec of
 * their own. The strings are the file format, so changing one changes which saved apps can be
 * read.
 */
#pragma once

// The stored forms of the App Builder's widgets, blocks and links.

#include "app_builder/block.hpp"
#include "app_builder/widget.hpp"
#include "json/record.hpp"
#include "json/tagged_union.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>

namespace narvo::json {

// An unsigned 64-bit count, named "usize" in messages.
struct StoredCount {
    std::uint64_t value = 0;
};

// Written by hand so that a bad count is reported as "usize". Reading takes both integer kinds as
// long as the value is not negative.
template <>
struct Codec<StoredCount> {
    static Result<StoredCount> read(const Value& v, const ReadContext& ctx);
    static Value write(StoredCount count) { return Value(count.value); }
};

// Lets a plain 64-bit member be stored as a StoredCount, as max_rows does below through field_as.
// Both directions carry the same 64 bits, so no value is lost or refused here.
template <>
struct StoredForm<std::uint64_t, StoredCount> {
    static std::uint64_t to_memory(StoredCount stored) noexcept { return stored.value; }
    static StoredCount to_stored(std::uint64_t value) noexcept { return StoredCount{value}; }
};

// ---- widgets ---------------------------------------------------------------

template <>
struct Enum<GuiHorizontalAlign> {
    static constexpr std::string_view name = "GuiHorizontalAlign";
    // Each word is tied to its enumerator by name, so the numeric values and order of the C++ enum
    // can change without touching saved apps.
    static constexpr std::array variants = {variant("Left", GuiHorizontalAlign::Left),
                                            variant("Center", GuiHorizontalAlign::Center),
                                            variant("Right", GuiHorizontalAlign::Right)};
};

// The centre position is "Middle" here but "Center" in the horizontal table, so the two words
// cannot be swapped in a file.
template <>
struct Enum<GuiVerticalAlign> {
    static constexpr std::string_view name = "GuiVerticalAlign";
    static constexpr std::array variants = {variant("Top", GuiVerticalAlign::Top),
                                            variant("Middle", GuiVerticalAlign::Middle),
                                            variant("Bottom", GuiVerticalAlign::Bottom)};
};

template <>
struct Enum<GuiStatusState> {
    static constexpr std::string_view name = "GuiStatusState";
    static constexpr std::array variants = {variant("Idle", GuiStatusState::Idle), variant("Running", GuiStatusState::Running),
                                            variant("Pass", GuiStatusState::Pass), variant("Fail", GuiStatusState::Fail)};
};

template <>
struct Enum<GuiTextboxMode> {
    static constexpr std::string_view name = "GuiTextboxMode";
    static constexpr std::array variants = {variant("Input", GuiTextboxMode::Input), variant("Output", GuiTextboxMode::Output)};
};

template <>
struct Enum<GuiShapeKind> {
    static constexpr std::string_view name = "GuiShapeKind";
    static constexpr std::array variants = {variant("Rectangle", GuiShapeKind::Rectangle), variant("Circle", GuiShapeKind::Circle),
                                            variant("Triangle", GuiShapeKind::Triangle), variant("Diamond", GuiShapeKind::Diamond),
                                            variant("Heart", GuiShapeKind::Heart)};
};

// The style words cover the stroke itself; what sits at its two ends is a separate table.
template <>
struct Enum<GuiLineStyle> {
    static constexpr std::string_view name = "GuiLineStyle";
    static constexpr std::array variants = {variant("Solid", GuiLineStyle::Solid), variant("Dotted", GuiLineStyle::Dotted),
                                            variant("Dashed", GuiLineStyle::Dashed), variant("DashDot", GuiLineStyle::DashDot)};
};

// "Circle" is also a word in the shape table. The two do not clash, because each table belongs to
// its own C++ type.
template <>
struct Enum<GuiLineEnd> {
    static constexpr std::string_view name = "GuiLineEnd";
    static constexpr std::array variants = {variant("None", GuiLineEnd::None), variant("Arrow", GuiLineEnd::Arrow),
                                            variant("Circle", GuiLineEnd::Circle), variant("Square", GuiLineEnd::Square)};
};

// A stored signal's byte order and sign as the App Builder has always
// written and named them.
template <>
struct Enum<ByteOrder> {
    static constexpr std::string_view name = "GuiByteOrder";
    static constexpr std::array variants = {variant("LittleEndian", ByteOrder::LittleEndian),
                                            variant("BigEndian", ByteOrder::BigEndian)};
};

// As with ByteOrder, the name given here has a Gui prefix that the C++ type lacks.
template <>
struct Enum<ValueType> {
    static constexpr std::string_view name = "GuiValueType";
    static constexpr std::array variants = {variant("Unsigned", ValueType::Unsigned), variant("Signed", ValueType::Signed)};
};

// The four colours are kOptional, so a style can leave one unset, which is different from holding
// some particular colour. The scales, alignments, border width and corner radius are marked
// kDefault instead.
template <>
struct Record<GuiWidgetStyle> {
    using S = GuiWidgetStyle;
    static constexpr std::string_view name = "GuiWidgetStyle";
    static constexpr auto fields = std::make_tuple(
        field("font_scale", &S::font_scale, kDefault), field("visual_scale", &S::visual_scale, kDefault),
        field("horizontal_align", &S::horizontal_align, kDefault), field("vertical_align", &S::vertical_align, kDefault),
        field("background_color", &S::background_color, kOptional), field("text_color", &S::text_color, kOptional),
        field("accent_color", &S::accent_color, kOptional), field("border_color", &S::border_color, kOptional),
        field("border_width", &S::border_width, kDefault), field("corner_radius", &S::corner_radius, kDefault));
};

// Each of the four members has its own kDefault mark, so none depends on another being in the
// file.
template <>
struct Record<GuiValueTransform> {
    using T = GuiValueTransform;
    static constexpr std::string_view name = "GuiValueTransform";
    static constexpr auto fields = std::make_tuple(field("scale", &T::scale, kDefault), field("offset", &T::offset, kDefault),
                                                   field("range_min", &T::range_min, kDefault),
                                                   field("range_max", &T::range_max, kDefault));
};

// The six stored keys of a signal's bits, in their stored order.
inline constexpr auto kStoredSignalBitsFields = std::make_tuple(
    field("start_bit", &StoredSignalBits::start_bit, kDefault), field("bit_len", &StoredSignalBits::bit_len, kDefault),
    field("byte_order", &StoredSignalBits::byte_order, kDefault),
    field("value_type", &StoredSignalBits::value_type, kDefault), field("factor", &StoredSignalBits::factor, kDefault),
    field("offset", &StoredSignalBits::offset, kDefault));

// Joins the six shared bit fields with "values", which makes seven keys. The shared fields point
// to members of StoredSignalBits, so this type and the snapshot must both derive from it for the
// joined list to work.
template <>
struct Record<GuiSnapshotSwitch> {
    using S = GuiSnapshotSwitch;
    static constexpr std::string_view name = "GuiSnapshotSwitch";
    static constexpr auto fields =
        std::tuple_cat(kStoredSignalBitsFields, std::make_tuple(field("values", &S::values, kDefault)));
};

// The stored members of a snapshot: its eight keys, then "multiplexors".
struct StoredGuiSignalSnapshot : GuiSignalSnapshot {};

// A separate type is needed here: the codec of GuiSignalSnapshot calls the record-driven codec,
// and would end up calling itself if both used the same type. The derived struct adds no members,
// so converting between the two loses nothing.
template <>
struct Record<StoredGuiSignalSnapshot> {
    using S = GuiSignalSnapshot;
    // Keeps the public type's name, so the helper type does not show up under its own.
    static constexpr std::string_view name = "GuiSignalSnapshot";
    // The order is display_name, the six bit fields, unit and then multiplexors: 1 + 6 + 1 + 1 = 9
    // entries, the last of which the codec below may remove.
    static constexpr auto fields = std::tuple_cat(
        std::make_tuple(field("display_name", &S::display_name, kDefault)), kStoredSignalBitsFields,
        std::make_tuple(field("unit", &S::unit, kDefault), field("multiplexors", &S::multiplexors, kDefault)));
};

// A snapshot is written with "multiplexors" only when it has switches, so the
// snapshot of a signal that is not multiplexed keeps its eight keys.
template <>
struct Codec<GuiSignalSnapshot> {
    // Goes through StoredGuiSignalSnapshot and then converts back to the base type.
    static Result<GuiSignalSnapshot> read(const Value& v, const ReadContext& ctx);
    // Takes "multiplexors" out again after the record has been written, so the other eight keys
    // keep their order.
    static Value write(const GuiSignalSnapshot& snapshot);
};

// Each member can be empty by itself, so the stored form allows combinations that make no sense,
// such as a signal without a bus. check_binding_references turns those away when an app is pasted.
// The same record also serves signal value sources in blocks.
template <>
struct Record<GuiWidgetBinding> {
    using B = GuiWidgetBinding;
    static constexpr std::string_view name = "GuiWidgetBinding";
    static constexpr auto fields =
        std::make_tuple(field("bus", &B::bus, kNullable), field("message_id", &B::message_id, kNullable),
                        field("signal", &B::signal, kNullable), field("signal_snapshot", &B::signal_snapshot, kOptional));
};

// Gives the record of a union alternative its name, its is_variant mark and the alias V that the
// field lists below use. The name is passed in because it cannot be formed from the type:
// GuiLogBlock, for example, is "GuiBlockKind::Log". The last line has no semicolon, so each use
// must add one. It is undefined after the last block record to keep it out of files that include
// this header.
#define NARVO_GUI_VARIANT(Type, Name) \
    static constexpr std::string_view name = Name; \
    static constexpr bool is_variant = true; \
    using V = Type

// The label has no kDefault mark, unlike the shared style and binding of the widget around it.
template <>
struct Record<GuiButton> {
    NARVO_GUI_VARIANT(GuiButton, "GuiWidgetKind::Button");
    static constexpr auto fields = std::make_tuple(field("label", &V::label));
};
template <>
struct Record<GuiLabel> {
    NARVO_GUI_VARIANT(GuiLabel, "GuiWidgetKind::Label");
    static constexpr auto fields = std::make_tuple(field("text", &V::text));
};
// The on or off state is stored with the label, so it is part of the saved app.
template <>
struct Record<GuiToggle> {
    NARVO_GUI_VARIANT(GuiToggle, "GuiWidgetKind::Toggle");
    static constexpr auto fields = std::make_tuple(field("label", &V::label), field("value", &V::value));
};
// The range is stored beside the value. Nothing here compares min, max and value; the table only
// names them.
template <>
struct Record<GuiGauge> {
    NARVO_GUI_VARIANT(GuiGauge, "GuiWidgetKind::Gauge");
    static constexpr auto fields =
        std::make_tuple(field("label", &V::label), field("value", &V::value), field("min", &V::min), field("max", &V::max));
};
template <>
struct Record<GuiStatusLight> {
    NARVO_GUI_VARIANT(GuiStatusLight, "GuiWidgetKind::StatusLight");
    static constexpr auto fields = std::make_tuple(field("label", &V::label), field("state", &V::state));
};
// The unit is a key of its own, apart from the value, and also apart from the unit inside a signal
// snapshot.
template <>
struct Record<GuiMetric> {
    NARVO_GUI_VARIANT(GuiMetric, "GuiWidgetKind::Metric");
    static constexpr auto fields = std::make_tuple(field("label", &V::label), field("value", &V::value), field("unit", &V::unit));
};
// Has no min or max keys, unlike the gauge.
template <>
struct Record<GuiProgress> {
    NARVO_GUI_VARIANT(GuiProgress, "GuiWidgetKind::Progress");
    static constexpr auto fields = std::make_tuple(field("label", &V::label), field("value", &V::value));
};
// All three keys are marked kDefault. max_rows goes through StoredCount, so a negative number in
// the file is an error that speaks of "usize" and not a huge row count.
template <>
struct Record<GuiResultTable> {
    NARVO_GUI_VARIANT(GuiResultTable, "GuiWidgetKind::ResultTable");
    static constexpr auto fields =
        std::make_tuple(field("columns", &V::columns, kDefault), field_as<StoredCount>("max_rows", &V::max_rows, kDefault),
                        field("column_width", &V::column_width, kDefault));
};
// Which outline is drawn is a field of this one alternative, so a new shape needs a word in the
// GuiShapeKind table and no new entry in the widget union.
template <>
struct Record<GuiShape> {
    NARVO_GUI_VARIANT(GuiShape, "GuiWidgetKind::Shape");
    static constexpr auto fields = std::make_tuple(field("shape", &V::shape), field("stroke_width", &V::stroke_width));
};
template <>
struct Record<GuiTextbox> {
    NARVO_GUI_VARIANT(GuiTextbox, "GuiWidgetKind::Textbox");
    static constexpr auto fields = std::make_tuple(field("mode", &V::mode), field("text", &V::text));
};
// Width and style carry no mark, while the two ends and the rotation are kDefault. The ends are
// stored separately, so a line can have an arrow on one side and nothing on the other.
template <>
struct Record<GuiLine> {
    NARVO_GUI_VARIANT(GuiLine, "GuiWidgetKind::Line");
    static constexpr auto fields =
        std::make_tuple(field("stroke_width", &V::stroke_width), field("style", &V::style),
                        field("left_edge", &V::left_edge, kDefault), field("right_edge", &V::right_edge, kDefault),
                        field("rotation_deg", &V::rotation_deg, kDefault));
};

// The entries are bare words with no type beside them, so their order has to follow the
// alternatives of the variant. It is not the order of GuiPaletteKind: index 2 is Toggle here and
// Shape there, so a palette code must not be used as an index into this list.
template <>
struct Union<GuiWidgetKind> {
    static constexpr std::string_view name = "GuiWidgetKind";
    static constexpr std::array<std::string_view, 11> names = {"Button",   "Label",       "Toggle", "Gauge",
                                                              "StatusLight", "Metric", "Progress", "ResultTable",
                                                              "Shape",    "Textbox",     "Line"};
};

// id, name and kind carry no mark; the remaining five keys are kDefault. The id comes from the
// same counter as block ids, as the import shows when it works out next_id.
template <>
struct Record<GuiWidget> {
    using W = GuiWidget;
    static constexpr std::string_view name = "GuiWidget";
    static constexpr auto fields = std::make_tuple(
        field("id", &W::id), field("name", &W::name), field("kind", &W::kind), field("position", &W::position, kDefault),
        field("size", &W::size, kDefault), field("style", &W::style, kDefault), field("binding", &W::binding, kDefault),
        field("value_transform", &W::value_transform, kDefault));
};

// ---- value sources and block settings ---------------------------------------

template <>
struct Codec<GuiWidgetRef> {
    static Result<GuiWidgetRef> read(const Value& v, const ReadContext& ctx);
    static Value write(const GuiWidgetRef& ref) { return Value(ref.id); }
};
// Has the same bare number form as a widget reference. The number alone does not say which of the
// two it is; the name in the GuiValueSource union does.
template <>
struct Codec<GuiVariableRef> {
    static Result<GuiVariableRef> read(const Value& v, const ReadContext& ctx);
    static Value write(const GuiVariableRef& ref) { return Value(ref.id); }
};
// System variables are referred to by name, so the stored form is text where the other two
// references are numbers.
template <>
struct Codec<GuiSystemVariableRef> {
    static Result<GuiSystemVariableRef> read(const Value& v, const ReadContext& ctx);
    static Value write(const GuiSystemVariableRef& ref) { return Value(ref.name); }
};

// The order must follow the alternatives of the variant. "Signal" stands for a GuiWidgetBinding,
// so a signal source has the same keys as a widget's binding.
template <>
struct Union<GuiValueSource> {
    static constexpr std::string_view name = "GuiValueSource";
    static constexpr std::array<std::string_view, 7> names = {"ConstantNumber", "ConstantText",   "ConstantBool", "Widget",
                                                             "Variable",       "SystemVariable", "Signal"};
};

// The comparisons are stored as words, not as symbols such as "<=", so a file that holds the
// symbol does not match the table.
template <>
struct Enum<GuiCompareOp> {
    static constexpr std::string_view name = "GuiCompareOp";
    static constexpr std::array variants = {
        variant("Less", GuiCompareOp::Less),       variant("LessOrEqual", GuiCompareOp::LessOrEqual),
        variant("GreaterOrEqual", GuiCompareOp::GreaterOrEqual), variant("Greater", GuiCompareOp::Greater),
        variant("Equal", GuiCompareOp::Equal),     variant("NotEqual", GuiCompareOp::NotEqual)};
};

// widget_id, left and right can each be unset, and the import checks a side only when it is there.
// op and value are marked kDefault.
template <>
struct Record<GuiCondition> {
    using C = GuiCondition;
    static constexpr std::string_view name = "GuiCondition";
    static constexpr auto fields =
        std::make_tuple(field("widget_id", &C::widget_id, kOptional), field("left", &C::left, kOptional),
                        field("op", &C::op, kDefault), field("right", &C::right, kOptional), field("value", &C::value, kDefault));
};

// These words lack the "Set" that the matching block kinds carry: "WidgetText" here,
// "SetWidgetText" in GuiBlockKind.
template <>
struct Enum<GuiSetTarget> {
    static constexpr std::string_view name = "GuiSetTarget";
    static constexpr std::array variants = {
        variant("WidgetText", GuiSetTarget::WidgetText), variant("WidgetValue", GuiSetTarget::WidgetValue),
        variant("WidgetStatus", GuiSetTarget::WidgetStatus), variant("WidgetProgress", GuiSetTarget::WidgetProgress)};
};

// One flat record serves all four targets, so value and status are both stored whichever target is
// chosen. The import looks up references in value without asking for the target.
template <>
struct Record<GuiSetConfig> {
    using S = GuiSetConfig;
    static constexpr std::string_view name = "GuiSetConfig";
    static constexpr auto fields =
        std::make_tuple(field("target", &S::target, kDefault), field("widget_id", &S::widget_id, kDefault),
                        field("value", &S::value, kDefault), field("status", &S::status, kDefault));
};

template <>
struct Enum<GuiFormulaOp> {
    static constexpr std::string_view name = "GuiFormulaOp";
    static constexpr std::array variants = {variant("Add", GuiFormulaOp::Add), variant("Subtract", GuiFormulaOp::Subtract),
                                            variant("Multiply", GuiFormulaOp::Multiply),
                                            variant("Divide", GuiFormulaOp::Divide)};
};

// The source can be any kind of GuiValueSource, so the import checks each step as well as the
// starting value.
template <>
struct Record<GuiFormulaStep> {
    static constexpr std::string_view name = "GuiFormulaStep";
    static constexpr auto fields =
        std::make_tuple(field("op", &GuiFormulaStep::op, kDefault), field("source", &GuiFormulaStep::source, kDefault));
};

// initial and the sources in steps can refer to signals or system variables and are checked on
// import; fallback is not looked at there.
template <>
struct Record<GuiVariableFormula> {
    using F = GuiVariableFormula;
    static constexpr std::string_view name = "GuiVariableFormula";
    static constexpr auto fields = std::make_tuple(field("initial", &F::initial, kDefault),
                                                   field("steps", &F::steps, kDefault), field("fallback", &F::fallback, kDefault));
};

template <>
struct Enum<GuiRunOperation> {
    static constexpr std::string_view name = "GuiRunOperation";
    static constexpr std::array variants = {variant("Start", GuiRunOperation::Start), variant("Stop", GuiRunOperation::Stop)};
};

// The word decides which other keys of the table action count: SetRow uses row and values,
// AppendRow uses values, and ClearRows uses neither.
template <>
struct Enum<GuiTableOperation> {
    static constexpr std::string_view name = "GuiTableOperation";
    static constexpr std::array variants = {variant("AppendRow", GuiTableOperation::AppendRow),
                                            variant("SetRow", GuiTableOperation::SetRow),
                                            variant("ClearRows", GuiTableOperation::ClearRows)};
};

template <>
struct Record<GuiWriteLogAction> {
    NARVO_GUI_VARIANT(GuiWriteLogAction, "GuiActionConfig::WriteLog");
    static constexpr auto fields = std::make_tuple(field("message", &V::message));
};
// Start and stop share this record and differ in the operation word. The union below also has
// separate names for starting and stopping.
template <>
struct Record<GuiMeasurementAction> {
    NARVO_GUI_VARIANT(GuiMeasurementAction, "GuiActionConfig::Measurement");
    static constexpr auto fields = std::make_tuple(field("operation", &V::operation));
};
// timer_id may be unset, but the operation carries no mark.
template <>
struct Record<GuiTimerAction> {
    NARVO_GUI_VARIANT(GuiTimerAction, "GuiActionConfig::Timer");
    static constexpr auto fields = std::make_tuple(field("timer_id", &V::timer_id, kOptional), field("operation", &V::operation));
};
// Has the same three keys as the SendFrame block further down, under a different record name.
template <>
struct Record<GuiSendFrameAction> {
    NARVO_GUI_VARIANT(GuiSendFrameAction, "GuiActionConfig::SendFrame");
    static constexpr auto fields = std::make_tuple(field("bus", &V::bus), field("id", &V::id), field("data", &V::data));
};
// Holds the script's name, not its text, so a pasted app that names a script the window does not
// have is refused.
template <>
struct Record<GuiRunScriptAction> {
    NARVO_GUI_VARIANT(GuiRunScriptAction, "GuiActionConfig::RunScript");
    static constexpr auto fields = std::make_tuple(field("script_name", &V::script_name));
};
// row and values are marked kDefault because not every operation needs them. widget_id and
// operation have no mark.
template <>
struct Record<GuiTableAction> {
    NARVO_GUI_VARIANT(GuiTableAction, "GuiActionConfig::Table");
    static constexpr auto fields = std::make_tuple(field("widget_id", &V::widget_id), field("operation", &V::operation),
                                                   field("row", &V::row, kDefault), field("values", &V::values, kDefault));
};

// Six of the eight names have a record above. StartMeasurement and StopMeasurement have none,
// since the name already says everything. The order must follow the variant's alternatives.
template <>
struct Union<GuiActionConfig> {
    static constexpr std::string_view name = "GuiActionConfig";
    static constexpr std::array<std::string_view, 8> names = {"WriteLog",        "Measurement", "Timer",     "StartMeasurement",
                                                             "StopMeasurement", "SendFrame",   "RunScript", "Table"};
};

// ---- blocks and links -------------------------------------------------------

template <>
struct Record<GuiOnWidgetClick> {
    NARVO_GUI_VARIANT(GuiOnWidgetClick, "GuiBlockKind::OnWidgetClick");
    static constexpr auto fields = std::make_tuple(field("widget_id", &V::widget_id));
};
// The bus is kOptional here, while the two send records have it unmarked: a trigger can leave the
// bus open, but a frame to be sent has to name one.
template <>
struct Record<GuiOnFrameReceived> {
    NARVO_GUI_VARIANT(GuiOnFrameReceived, "GuiBlockKind::OnFrameReceived");
    static constexpr auto fields = std::make_tuple(field("bus", &V::bus, kOptional), field("id", &V::id));
};
// The word Timer is also used by an action. The prefix in the record name, GuiBlockKind or
// GuiActionConfig, keeps the two apart.
template <>
struct Record<GuiTimerBlock> {
    NARVO_GUI_VARIANT(GuiTimerBlock, "GuiBlockKind::Timer");
    static constexpr auto fields = std::make_tuple(field("period_ms", &V::period_ms));
};
// output stands beside the formula and not inside it, so GuiVariableFormula describes just the
// calculation.
template <>
struct Record<GuiVariableBlock> {
    NARVO_GUI_VARIANT(GuiVariableBlock, "GuiBlockKind::Variable");
    static constexpr auto fields = std::make_tuple(field("output", &V::output), field("formula", &V::formula));
};
// The comparison is an object of its own under "condition", so its keys do not mix with the
// block's label.
template <>
struct Record<GuiConditionBlock> {
    NARVO_GUI_VARIANT(GuiConditionBlock, "GuiBlockKind::Condition");
    static constexpr auto fields = std::make_tuple(field("label", &V::label), field("condition", &V::condition));
};
// The settings sit one level down under "config", in the flat GuiSetConfig form.
template <>
struct Record<GuiSetBlock> {
    NARVO_GUI_VARIANT(GuiSetBlock, "GuiBlockKind::Set");
    static constexpr auto fields = std::make_tuple(field("config", &V::config));
};
// The action is itself a union, so a stored Action block names two choices: the block kind, and
// then the action inside it.
template <>
struct Record<GuiActionBlock> {
    NARVO_GUI_VARIANT(GuiActionBlock, "GuiBlockKind::Action");
    static constexpr auto fields = std::make_tuple(field("action", &V::action));
};
template <>
struct Record<GuiLogBlock> {
    NARVO_GUI_VARIANT(GuiLogBlock, "GuiBlockKind::Log");
    static constexpr auto fields = std::make_tuple(field("message", &V::message));
};
template <>
struct Record<GuiSendFrameBlock> {
    NARVO_GUI_VARIANT(GuiSendFrameBlock, "GuiBlockKind::SendFrame");
    static constexpr auto fields = std::make_tuple(field("bus", &V::bus), field("id", &V::id), field("data", &V::data));
};
// This and the next two records each hold a widget id and one new value. GuiSetConfig covers the
// same three targets, and the widget's value as well, in a single record.
template <>
struct Record<GuiSetWidgetText> {
    NARVO_GUI_VARIANT(GuiSetWidgetText, "GuiBlockKind::SetWidgetText");
    static constexpr auto fields = std::make_tuple(field("widget_id", &V::widget_id), field("text", &V::text));
};
template <>
struct Record<GuiSetWidgetStatus> {
    NARVO_GUI_VARIANT(GuiSetWidgetStatus, "GuiBlockKind::SetWidgetStatus");
    static constexpr auto fields = std::make_tuple(field("widget_id", &V::widget_id), field("state", &V::state));
};
template <>
struct Record<GuiSetWidgetProgress> {
    NARVO_GUI_VARIANT(GuiSetWidgetProgress, "GuiBlockKind::SetWidgetProgress");
    static constexpr auto fields = std::make_tuple(field("widget_id", &V::widget_id), field("value", &V::value));
};

#undef NARVO_GUI_VARIANT

// Twelve of the 16 names have a record above. OnAppStart, StartMeasurement, StopMeasurement and
// End have no keys of their own. GuiPaletteKind lists the same 16 words in another order, so its
// codes do not serve as indexes here.
template <>
struct Union<GuiBlockKind> {
    static constexpr std::string_view name = "GuiBlockKind";
    static constexpr std::array<std::string_view, 16> names = {
        "OnAppStart", "OnWidgetClick",   "OnFrameReceived", "Timer",     "Variable",      "Condition",
        "Set",        "Action",          "Log",             "StartMeasurement", "StopMeasurement", "SendFrame",
        "SetWidgetText", "SetWidgetStatus", "SetWidgetProgress", "End"};
};

// As with a widget, id, name and kind carry no mark. Position, size and the enabled switch are
// kDefault.
template <>
struct Record<GuiBlock> {
    using B = GuiBlock;
    static constexpr std::string_view name = "GuiBlock";
    static constexpr auto fields =
        std::make_tuple(field("id", &B::id), field("name", &B::name), field("kind", &B::kind),
                        field("position", &B::position, kDefault), field("size", &B::size, kDefault),
                        field("enabled", &B::enabled, kDefault));
};

// "True" and "False" are words in this table, not JSON booleans.
template <>
struct Enum<GuiBranch> {
    static constexpr std::string_view name = "GuiBranch";
    static constexpr std::array variants = {variant("Always", GuiBranch::Always), variant("True", GuiBranch::True),
                                            variant("False", GuiBranch::False)};
};

// Both ends are unmarked, so a link has to name them; branch alone is kDefault.
template <>
struct Record<GuiBlockConnection> {
    using C = GuiBlockConnection;
    static constexpr std::string_view name = "GuiBlockConnection";
    static constexpr auto fields =
        std::make_tuple(field("from", &C::from), field("to", &C::to), field("branch", &C::branch, kDefault));
};

}  // namespace narvo::json
