#pragma once
// Records described once: a list of fields (JSON key, member, whether the key
// may be absent, the form of its value) from which the record's reader, its
// compact JSON text, its JSON value and its debug text all follow, so that no
// form can drift from the others.
//
//   constexpr auto kPoint = json::record<Point>("Point", json::field("x", &Point::x),
//                                               json::field("tag", &Point::tag, json::Presence::Defaulted));
//   auto point = kPoint.read(node);      // object or array form, the reader's standard messages
//   kPoint.debug(*point);                // Point { x: 1.0, tag: "a" }
//
// A form is a type with the operations a record uses of it:
//   Result<V> read(const Node&) const;  void write(TextWriter&, const V&) const;
//   (and Result<V> read(const Value&) const for a record read from a generic value)
//   Value value(const V&) const;        std::string debug(const V&) const;
// Only the operations a record's callers use need to exist.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "quillon/support/json.hpp"

namespace quillon::json {

// Compact JSON text that notes the first text the JSON encoding cannot carry.
class TextWriter {
 public:
  TextWriter() { out_.reserve(128); }
  void open();
  void close();
  void key(std::string_view name);
  void string(std::string_view text);
  // JSON text made elsewhere, as it is.
  void raw(std::string_view json_text) { out_ += json_text; }
  // The text, or the note about text that is not UTF-8.
  Result<std::string> finish() &&;
  // The text as written; text that is not UTF-8 is copied as it is.
  std::string text() && { return std::move(out_); }

 private:
  std::string out_;
  std::string error_;
  bool first_ = true;
};

struct StringForm {
  template <class N>
  Result<std::string> read(const N& node) const {
    return read_string(node);
  }
  void write(TextWriter& w, const std::string& v) const { w.string(v); }
  Value value(const std::string& v) const { return v; }
  std::string debug(const std::string& v) const { return debug_string(v); }
};

struct BoolForm {
  template <class N>
  Result<bool> read(const N& node) const {
    return read_bool(node);
  }
  void write(TextWriter& w, bool v) const { w.raw(v ? "true" : "false"); }
  Value value(bool v) const { return v; }
  std::string debug(bool v) const { return v ? "true" : "false"; }
};

struct F64Form {
  template <class N>
  Result<double> read(const N& node) const {
    return read_f64(node);
  }
  void write(TextWriter& w, double v) const { w.raw(number(v)); }
  Value value(double v) const { return v; }
  std::string debug(double v) const { return debug_f64(v); }
};

template <class U>
struct UnsignedForm {
  template <class N>
  Result<U> read(const N& node) const {
    if constexpr (std::is_same_v<U, std::uint32_t>) {
      return read_u32(node);
    } else {
      return read_u64(node);
    }
  }
  void write(TextWriter& w, U v) const { w.raw(std::to_string(v)); }
  Value value(U v) const { return v; }
  std::string debug(U v) const { return std::to_string(v); }
};
using U32Form = UnsignedForm<std::uint32_t>;
using U64Form = UnsignedForm<std::uint64_t>;

struct I32Form {
  template <class N>
  Result<std::int32_t> read(const N& node) const {
    return read_i32(node);
  }
};

// An array of a generic value, each item read with form F.
template <class F>
struct ListForm {
  F item;
  auto read(const Value& value) const {
    using V = std::decay_t<decltype(*item.read(value))>;
    using Out = Result<std::vector<V>>;
    if (!value.is_array()) return Out(fail(invalid_type(value, "a sequence")));
    std::vector<V> items;
    for (const auto& entry : value) {
      auto v = item.read(entry);
      if (!v) return Out(fail(std::move(v).error()));
      items.push_back(std::move(v).value());
    }
    return Out(std::move(items));
  }
};

// An optional value: unset when its key is absent or null; Some(..) or None
// in debug text; null in JSON.
template <class F>
struct OptionalForm {
  F inner;
  template <class V>
  void write(TextWriter& w, const std::optional<V>& v) const {
    if (v) {
      inner.write(w, *v);
    } else {
      w.raw("null");
    }
  }
  template <class V>
  Value value(const std::optional<V>& v) const {
    return v ? inner.value(*v) : Value(nullptr);
  }
  template <class V>
  std::string debug(const std::optional<V>& v) const {
    return v ? "Some(" + inner.debug(*v) + ")" : "None";
  }
  template <class N>
  auto read(const N& node) const {
    using V = std::decay_t<decltype(*inner.read(node))>;
    using Out = Result<std::optional<V>>;
    if (node.is_null()) return Out(std::optional<V>());
    auto v = inner.read(node);
    if (!v) return Out(fail(std::move(v).error()));
    return Out(std::optional<V>(std::move(v).value()));
  }
};

namespace detail {
template <class V>
struct FormOf;
template <>
struct FormOf<std::string> {
  using type = StringForm;
};
template <>
struct FormOf<bool> {
  using type = BoolForm;
};
template <>
struct FormOf<double> {
  using type = F64Form;
};
template <>
struct FormOf<std::uint32_t> {
  using type = U32Form;
};
template <>
struct FormOf<std::uint64_t> {
  using type = U64Form;
};
template <>
struct FormOf<std::int32_t> {
  using type = I32Form;
};
template <>
struct FormOf<std::vector<std::string>> {
  using type = ListForm<StringForm>;
};

template <class V>
struct Unwrapped {
  using type = V;
};
template <class V>
struct Unwrapped<std::optional<V>> {
  using type = V;
};
template <class V>
inline constexpr bool kIsOptional = !std::is_same_v<typename Unwrapped<V>::type, V>;
}  // namespace detail

// The form of a plain value: text, truth value, number, list of texts.
template <class V>
using FormOf = typename detail::FormOf<V>::type;

// Whether a field's key must be given on read. An optional member may always
// be absent.
enum class Presence { Required, Defaulted };

template <class T, class V, class F>
struct RecordField {
  std::string_view key;
  V T::*member;
  bool required;
  F form;

  template <class N>
  Status read(T& out, const N& node) const {
    auto v = form.read(node);
    if (!v) return fail(std::move(v).error());
    out.*member = std::move(v).value();
    return {};
  }
};

// A field whose value has form F (for an optional member, the form of the
// value inside it).
template <class F, class T, class V>
constexpr auto field(std::string_view key, V T::*member, Presence presence = Presence::Required) {
  if constexpr (detail::kIsOptional<V>) {
    return RecordField<T, V, OptionalForm<F>>{key, member, false, {}};
  } else {
    return RecordField<T, V, F>{key, member, presence == Presence::Required, {}};
  }
}
// A field of a plain value (text, truth value, number), optional or not.
template <class T, class V>
constexpr auto field(std::string_view key, V T::*member, Presence presence = Presence::Required) {
  return field<typename detail::FormOf<typename detail::Unwrapped<V>::type>::type>(key, member, presence);
}

template <class T, class... Fields>
class Record {
 public:
  constexpr Record(std::string_view name, Fields... fields)
      : name_(name), fields_(fields...), keys_{Field{fields.key, fields.required}...} {}

  // The reading rules of json::read_record, naming the record "struct <name>".
  template <class N>
  Result<T> read(const N& node) const {
    T out{};
    auto ok = read_record(node, name_, keys_, [&](std::size_t index, const N& value) {
      return read_field(out, index, value, std::index_sequence_for<Fields...>{});
    });
    if (!ok) return fail(std::move(ok).error());
    return out;
  }

  // An object of the fields in their order.
  void write(TextWriter& w, const T& v) const {
    w.open();
    std::apply([&](const auto&... f) { ((w.key(f.key), f.form.write(w, v.*f.member)), ...); }, fields_);
    w.close();
  }
  // Compact text; fails when a text is not UTF-8.
  Result<std::string> text(const T& v) const {
    TextWriter w;
    write(w, v);
    return std::move(w).finish();
  }

  // A generic value: written, its keys come in ascending byte order.
  Value value(const T& v) const {
    Value out = Value::object();
    std::apply([&](const auto&... f) { ((out[std::string(f.key)] = f.form.value(v.*f.member)), ...); }, fields_);
    return out;
  }

  // Name { key: value, ... } with the fields in their order.
  std::string debug(const T& v) const {
    std::string out(name_);
    const char* separator = " { ";
    std::apply(
        [&](const auto&... f) {
          ((out += separator, out += f.key, out += ": ", out += f.form.debug(v.*f.member), separator = ", "), ...);
        },
        fields_);
    return out + " }";
  }

 private:
  template <class N, std::size_t... I>
  Status read_field(T& out, std::size_t index, const N& value, std::index_sequence<I...>) const {
    Status status;
    (void)((I == index && (status = std::get<I>(fields_).read(out, value), true)) || ...);
    return status;
  }

  std::string_view name_;
  std::tuple<Fields...> fields_;
  std::array<Field, sizeof...(Fields)> keys_;
};

template <class T, class... Fields>
constexpr Record<T, Fields...> record(std::string_view name, Fields... fields) {
  return Record<T, Fields...>(name, fields...);
}

}  // namespace quillon::json
