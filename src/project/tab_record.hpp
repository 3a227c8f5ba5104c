#pragma once

// A tab's project record: a json::Record of its own whose fields are named as
// the project keys that tab owns. The project holds those keys as json::Kept
// (their stored JSON) in its tab keys; these read a record from them and
// store it back. A field declared with field_as is read and written in its
// stored form.

#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/record.hpp"
#include "project/config.hpp"

namespace narvo {

namespace tab_record_detail {

template <typename T, typename F>
using MemberOf = std::remove_cvref_t<decltype(std::declval<T&>().*(std::declval<F>().member))>;

template <typename T, typename F>
using StoredOf = typename std::remove_cvref_t<F>::Stored;

}  // namespace tab_record_detail

// Reads `stored` as the field of T named `key`, on the route `ctx` names, and
// gives back the field's stored form; nullopt when T has no field of that name.
template <json::DeclaredRecord T>
std::optional<json::Result<json::Kept>> read_tab_key(std::string_view key, const json::Value& stored,
                                                     const json::ReadContext& ctx) {
    std::optional<json::Result<json::Kept>> out;
    std::apply(
        [&](const auto&... f) {
            (([&] {
                 using S = tab_record_detail::StoredOf<T, decltype(f)>;
                 if (out || f.name != key) return;
                 auto item = json::Codec<S>::read(stored, ctx);
                 if (item) out.emplace(json::Kept{json::Codec<S>::write(*item)});
                 else out.emplace(std::unexpected(std::move(item.error())));
             }()),
             ...);
        },
        json::Record<T>::fields);
    return out;
}

// The record the project holds: each field read from its tab key, its
// default where the key is absent or empty. The readers of ProjectConfig
// check every tab key as its tab reads it, so a key that does not read
// leaves its field at the default too.
template <json::DeclaredRecord T>
T read_tab_record(const ProjectConfig& project) {
    T record{};
    std::apply(
        [&](const auto&... f) {
            (([&] {
                 using M = tab_record_detail::MemberOf<T, decltype(f)>;
                 using S = tab_record_detail::StoredOf<T, decltype(f)>;
                 const json::Kept* kept = project.kept(f.name);
                 if (!kept || !kept->value) return;
                 auto item = json::Codec<S>::read(*kept->value, json::ReadContext{false});
                 if (!item) return;
                 if constexpr (std::same_as<M, S>) record.*(f.member) = std::move(*item);
                 else record.*(f.member) = json::StoredForm<M, S>::to_memory(std::move(*item));
             }()),
             ...);
        },
        json::Record<T>::fields);
    return record;
}

// Stores every field of the record in the tab key of its name.
template <json::DeclaredRecord T>
void store_tab_record(const T& record, ProjectConfig& project) {
    std::apply(
        [&](const auto&... f) {
            (([&] {
                 using M = tab_record_detail::MemberOf<T, decltype(f)>;
                 using S = tab_record_detail::StoredOf<T, decltype(f)>;
                 json::Kept& kept = project.tab_keys[std::string(f.name)];
                 if constexpr (std::same_as<M, S>) kept.value = json::Codec<M>::write(record.*(f.member));
                 else kept.value = json::Codec<S>::write(json::StoredForm<M, S>::to_stored(record.*(f.member)));
             }()),
             ...);
        },
        json::Record<T>::fields);
}

// Reads the record, lets `change` edit it and stores it back.
template <json::DeclaredRecord T, typename Change>
void update_tab_record(ProjectConfig& project, Change&& change) {
    T record = read_tab_record<T>(project);
    std::forward<Change>(change)(record);
    store_tab_record(record, project);
}

}  // namespace narvo
