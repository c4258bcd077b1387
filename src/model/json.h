#pragma once
// The receiver's JSON layer: a strict text reader, value readers for records,
// and a compact streaming writer.
//
// Records are read from a parsed value. A record is an object (members matched
// by exact name, in any order, unknown names skipped) or an array holding the
// member values in declaration order. Records are written compactly, members
// in declaration order, every member present (absent optional = null).
//
// Request bodies are built as `JsonValue` trees instead: their objects keep
// members ordered by name in byte order, so `dump()` sends them that way.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/result.h"

namespace tidewell::model {

using JsonValue = nlohmann::json;

enum class DuplicateNames {
  refuse,     // a name repeated in one object refuses the text
  keep_last,  // the last occurrence wins
};

struct JsonLimits {
  // Arrays and objects may nest this deep; the outermost value is level 1.
  std::size_t max_depth = 127;
  DuplicateNames duplicates = DuplicateNames::refuse;
};

// Reads one JSON document. Refuses a byte-order mark, anything but JSON
// whitespace after the value, nesting beyond the limit and, unless told to
// keep the last, a member name given twice in one object.
Result<JsonValue> parse_json(std::string_view text, JsonLimits limits = {});

// The error text used when a path has no Unicode form.
inline constexpr std::string_view kPathNotUnicode = "path contains invalid UTF-8 characters";

// ---- Value readers ------------------------------------------------------

// JSON value equality as the agent protocols need it: the same type and equal
// content; numbers only when both are non-negative integers, both negative
// integers or both floating point (so 7 and 7.0 differ, unlike nlohmann's ==);
// arrays element by element; objects by equal key sets with equal values.
bool json_values_equal(const JsonValue& a, const JsonValue& b);

// "invalid type: null, expected a string" and the like.
std::string invalid_type(const JsonValue& value, std::string_view expected);

Result<std::string> read_text(const JsonValue& value);
Result<bool> read_flag(const JsonValue& value);
// A non-negative integer without sign, fraction or exponent that fits 64 bits.
Result<std::uint64_t> read_u64(const JsonValue& value);
Result<std::filesystem::path> read_path(const JsonValue& value);

// A JSON array whose every element `read` accepts.
template <class Read>
auto read_list(const JsonValue& value, Read read)
    -> Result<std::vector<typename std::decay_t<decltype(read(value).value())>>> {
  using T = typename std::decay_t<decltype(read(value).value())>;
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto element = read(value[i]);
    if (!element) return fail("element " + std::to_string(i) + ": " + element.error());
    out.push_back(std::move(element).value());
  }
  return out;
}

Result<std::vector<std::string>> read_text_list(const JsonValue& value);
Result<std::vector<std::filesystem::path>> read_path_list(const JsonValue& value);

// Reads the members of one record, in declaration order, from its object or
// array form. The first failure is kept and later calls do nothing.
//
//   RecordReader r(value, "Receipt", 2);
//   r.required("taskId", out.task_id, read_text);
//   r.required("claimToken", out.claim_token, read_text);
//   if (!r.ok()) return r.failure();
class RecordReader {
 public:
  // An array form must hold between `min_elements` and `max_elements` values;
  // members past its end count as missing.
  RecordReader(const JsonValue& value, std::string_view record, std::size_t min_elements,
               std::size_t max_elements);
  RecordReader(const JsonValue& value, std::string_view record, std::size_t elements)
      : RecordReader(value, record, elements, elements) {}

  // Missing or null fails.
  template <class T, class Read>
  void required(std::string_view name, T& out, Read read) {
    const JsonValue* v = next(name);
    if (failed()) return;
    if (v == nullptr) return set_error("missing field `" + std::string(name) + "`");
    take(name, *v, out, read);
  }

  // Missing keeps the default already in `out`; null fails.
  template <class T, class Read>
  void defaulted(std::string_view name, T& out, Read read) {
    const JsonValue* v = next(name);
    if (failed() || v == nullptr) return;
    take(name, *v, out, read);
  }

  // Missing or null reads as absent.
  template <class T, class Read>
  void optional(std::string_view name, std::optional<T>& out, Read read) {
    const JsonValue* v = next(name);
    out.reset();
    if (failed() || v == nullptr || v->is_null()) return;
    T value{};
    take(name, *v, value, read);
    if (!failed()) out = std::move(value);
  }

  bool ok() const { return !error_; }
  bool failed() const { return error_.has_value(); }
  // The first failure; call only when !ok().
  Failure<std::string> failure() const { return {*error_}; }
  // Fails the record with a message of the caller's own.
  void set_error(std::string message);

 private:
  const JsonValue* next(std::string_view name);

  template <class T, class Read>
  void take(std::string_view name, const JsonValue& v, T& out, Read read) {
    auto r = read(v);
    if (!r) return set_error("`" + std::string(name) + "`: " + r.error());
    out = std::move(r).value();
  }

  const JsonValue& value_;
  bool array_form_ = false;
  std::size_t index_ = 0;
  std::optional<std::string> error_;
};

// ---- Writer -------------------------------------------------------------

// Appends compact JSON to a byte string. A text that is not well-formed
// UTF-8 is written with U+FFFD in place of each bad sequence, so the reader
// takes back whatever was written. A path without a Unicode form fails the
// writer instead: later calls do nothing and `ok()` is false; the caller then
// throws the partial text away.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void text(std::string_view value);
  void flag(bool value);
  void u64(std::uint64_t value);
  void null();
  void path(const std::filesystem::path& value);
  void optional_text(const std::optional<std::string>& value);
  void optional_path(const std::optional<std::filesystem::path>& value);
  void text_list(const std::vector<std::string>& values);
  void path_list(const std::vector<std::filesystem::path>& values);

  bool ok() const { return ok_; }
  // Success, or the path failure.
  Result<void> result() const;

 private:
  void before_value();

  std::string& out_;
  // One entry per open object or array: whether it has a member yet.
  std::vector<bool> has_member_;
  bool after_key_ = false;
  bool ok_ = true;
};

// Writes `value` with `put(writer, value)`, or null when it is absent.
template <class T, class Put>
void put_optional(JsonWriter& w, const std::optional<T>& value, Put put) {
  if (value) {
    put(w, *value);
  } else {
    w.null();
  }
}

// Appends `value` as a JSON string: quotation mark, reverse solidus and
// U+0000..U+001F escaped (short forms for \b \f \n \r \t, else \u00xx in
// lower-case hex), everything else as it is.
void append_json_string(std::string& out, std::string_view value);

// Writes a record through `put(writer, record)` into `out`. On failure `out`
// is left as it was.
template <class Put>
Result<void> write_into(std::string& out, Put put) {
  std::size_t mark = out.size();
  JsonWriter w(out);
  put(w);
  if (!w.ok()) {
    out.resize(mark);
    return fail(std::string(kPathNotUnicode));
  }
  return {};
}

// A path as a JSON string value for request bodies, or the path failure.
Result<JsonValue> path_value(const std::filesystem::path& value);

}  // namespace tidewell::model
