/*
 * Parses JSON text through an event builder that enforces the depth and duplicate-name limits,
 * compares values with strict number kinds, reads typed values and records, and writes compact
 * JSON. `StrictBuilder` keeps a stack of pointers to the open containers; each event places its
 * value under the top container at the pending key, and the first refusal stops the parse and is
 * what `take` returns. `RecordReader` and `JsonWriter` each keep their first failure, and later
 * calls on them do nothing. `JsonWriter` records, per open container, whether a comma must come
 * before its next value.
 */
#include "model/json.h"

#include <charconv>

#include "model/utf8.h"

namespace tidewell::model {
namespace {

// Builds the value tree from nlohmann's event parser, refusing what the
// receiver refuses. The event parser itself keeps no recursion of its own, so
// deep input cannot exhaust the stack before the depth limit answers.
class StrictBuilder {
 public:
  using number_integer_t = JsonValue::number_integer_t;
  using number_unsigned_t = JsonValue::number_unsigned_t;
  using number_float_t = JsonValue::number_float_t;
  using string_t = JsonValue::string_t;
  using binary_t = JsonValue::binary_t;

  explicit StrictBuilder(JsonLimits limits) : limits_(limits) {}

  bool null() { return put(JsonValue(nullptr)); }
  bool boolean(bool v) { return put(JsonValue(v)); }
  bool number_integer(number_integer_t v) { return put(JsonValue(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(JsonValue(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(JsonValue(v)); }
  bool string(string_t& v) { return put(JsonValue(std::move(v))); }
  bool binary(binary_t&) { return refuse("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(JsonValue::object()); }
  bool start_array(std::size_t) { return open(JsonValue::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    // The top of the stack is the object being filled, so a name it already contains is a repeat.
    // Under keep_last the later value overwrites it in `place`.
    JsonValue& object = *open_.back();
    if (limits_.duplicates == DuplicateNames::refuse && object.contains(name)) {
      return refuse("duplicate field `" + name + "`");
    }
    key_ = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // Returning false stops the parse; only the first message is kept.
    if (!error_) error_ = e.what();
    return false;
  }

  // Rvalue-qualified so the tree is moved out once; a recorded error wins over a partly built
  // tree.
  Result<JsonValue> take() && {
    if (error_) return fail(*error_);
    return std::move(root_);
  }

 private:
  bool refuse(std::string message) {
    error_ = std::move(message);
    return false;
  }

  // Places a value where the parser stands and returns where it went.
  JsonValue* place(JsonValue&& v) {
    // With no container open, the value is the whole document.
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    JsonValue& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      // The pointer stays valid while on the stack: the parent gets no further element until this
      // child is closed and popped.
      return &parent.back();
    }
    // Creates the member under the pending key, or replaces an earlier one when duplicates are
    // kept.
    JsonValue& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }

  bool put(JsonValue&& v) {
    place(std::move(v));
    return true;
  }

  bool open(JsonValue&& container) {
    // With the default limit of 127, the 127th nested container opens (126 + 1) and the 128th is
    // refused.
    if (open_.size() + 1 > limits_.max_depth) return refuse("recursion limit exceeded");
    open_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  JsonLimits limits_;
  JsonValue root_;
  std::vector<JsonValue*> open_;
  std::string key_;
  std::optional<std::string> error_;
};

std::string_view type_word(const JsonValue& v) {
  switch (v.type()) {
    case JsonValue::value_t::null:
      return "null";
    case JsonValue::value_t::boolean:
      // Booleans name their value, e.g. "invalid type: boolean `true`, expected a string".
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case JsonValue::value_t::number_integer:
      return "integer";
    case JsonValue::value_t::number_unsigned:
      return "integer";
    case JsonValue::value_t::number_float:
      return "floating point";
    case JsonValue::value_t::string:
      return "string";
    case JsonValue::value_t::array:
      return "sequence";
    case JsonValue::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace

Result<JsonValue> parse_json(std::string_view text, JsonLimits limits) {
  if (text.starts_with("\xEF\xBB\xBF")) return fail("a byte-order mark is not JSON");
  // The parser would take a NUL byte for the end of the text and never look
  // at what follows; JSON text never holds one.
  if (text.find('\0') != std::string_view::npos) return fail("a NUL byte is not JSON");
  StrictBuilder builder(limits);
  try {
    // Strict mode refuses anything but whitespace after the value; comments are not accepted.
    JsonValue::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception& e) {
    // Any library exception becomes a failure carrying its message.
    return fail(e.what());
  }
  return std::move(builder).take();
}

namespace {

enum class NumberKind { non_negative, negative, floating };

NumberKind number_kind(const JsonValue& v) {
  if (v.is_number_float()) return NumberKind::floating;
  // Only a signed integer below zero counts as negative, so a signed 3 and an unsigned 3 are the
  // same kind.
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0) return NumberKind::negative;
  return NumberKind::non_negative;
}

}  // namespace

bool json_values_equal(const JsonValue& a, const JsonValue& b) {
  // Numbers are handled before the type check because the library stores signed and unsigned
  // integers as different types; 5 stored either way compares equal here.
  if (a.is_number() && b.is_number()) {
    NumberKind kind = number_kind(a);
    if (kind != number_kind(b)) return false;
    switch (kind) {
      case NumberKind::floating:
        return a.get<double>() == b.get<double>();
      case NumberKind::negative:
        return a.get<std::int64_t>() == b.get<std::int64_t>();
      case NumberKind::non_negative:
        return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!json_values_equal(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Equal sizes plus every key of `a` found in `b` with an equal value means the key sets are
    // equal.
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !json_values_equal(it.value(), *other)) return false;
    }
    return true;
  }
  // Null, boolean and string values fall through to the library's equality.
  return a == b;
}

std::string invalid_type(const JsonValue& value, std::string_view expected) {
  return "invalid type: " + std::string(type_word(value)) + ", expected " + std::string(expected);
}

Result<std::string> read_text(const JsonValue& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<bool> read_flag(const JsonValue& value) {
  if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<std::uint64_t> read_u64(const JsonValue& value) {
  // The parser gives an unsigned number only for digits without sign,
  // fraction or exponent that fit 64 bits; larger ones become floating point.
  if (!value.is_number_unsigned()) return fail(invalid_type(value, "u64"));
  return value.get<std::uint64_t>();
}

Result<std::filesystem::path> read_path(const JsonValue& value) {
  if (!value.is_string()) return fail(invalid_type(value, "path string"));
  return std::filesystem::path(value.get<std::string>());
}

Result<std::vector<std::string>> read_text_list(const JsonValue& value) { return read_list(value, read_text); }

Result<std::vector<std::filesystem::path>> read_path_list(const JsonValue& value) {
  return read_list(value, read_path);
}

// ---- RecordReader -------------------------------------------------------

RecordReader::RecordReader(const JsonValue& value, std::string_view record, std::size_t min_elements,
                           std::size_t max_elements)
    : value_(value) {
  std::string expected = "struct " + std::string(record);
  // The object form needs no length check; members are looked up by name later.
  if (value.is_object()) return;
  if (!value.is_array()) {
    set_error(invalid_type(value, expected));
    return;
  }
  array_form_ = true;
  // E.g. a two-element reader given a three-element array fails with "invalid length 3, expected
  // struct Receipt with 2 elements"; the message always names `max_elements`.
  if (value.size() < min_elements || value.size() > max_elements) {
    set_error("invalid length " + std::to_string(value.size()) + ", expected " + expected + " with " +
              std::to_string(max_elements) + " elements");
  }
}

const JsonValue* RecordReader::next(std::string_view name) {
  if (failed()) return nullptr;
  if (array_form_) {
    // The array form ignores the name: each call takes the next position, so members must be read
    // in declaration order, and positions past the end read as missing.
    std::size_t i = index_++;
    return i < value_.size() ? &value_[i] : nullptr;
  }
  auto it = value_.find(name);
  return it == value_.end() ? nullptr : &*it;
}

void RecordReader::set_error(std::string message) {
  // Keeps the first failure; later messages are dropped.
  if (!error_) error_ = std::move(message);
}

// ---- JsonWriter ---------------------------------------------------------

void append_json_string(std::string& out, std::string_view value) {
  // Bytes 0x20 and above, including non-ASCII UTF-8 bytes, are copied unchanged.
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void JsonWriter::before_value() {
  // A value right after a key needs no comma; `key` already wrote one if needed.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value has no open container and gets no comma.
  if (!has_member_.empty()) {
    if (has_member_.back()) out_ += ',';
    has_member_.back() = true;
  }
}

void JsonWriter::begin_object() {
  if (!ok_) return;
  before_value();
  out_ += '{';
  has_member_.push_back(false);
}

void JsonWriter::end_object() {
  if (!ok_) return;
  out_ += '}';
  has_member_.pop_back();
}

void JsonWriter::begin_array() {
  if (!ok_) return;
  before_value();
  out_ += '[';
  has_member_.push_back(false);
}

void JsonWriter::end_array() {
  if (!ok_) return;
  out_ += ']';
  has_member_.pop_back();
}

void JsonWriter::key(std::string_view name) {
  if (!ok_) return;
  // `key` must be called inside an open object; a comma precedes every member but the first.
  if (has_member_.back()) out_ += ',';
  has_member_.back() = true;
  append_json_string(out_, name);
  out_ += ':';
  after_key_ = true;
}

void JsonWriter::text(std::string_view value) {
  if (!ok_) return;
  before_value();
  if (is_valid_utf8(value)) {
    append_json_string(out_, value);
  } else {
    // Each bad sequence becomes U+FFFD, so the output still parses as JSON.
    append_json_string(out_, decode_utf8_lossy(value));
  }
}

void JsonWriter::flag(bool value) {
  if (!ok_) return;
  before_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::u64(std::uint64_t value) {
  if (!ok_) return;
  before_value();
  // 24 bytes hold the 20 digits of the largest u64.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, end);
}

void JsonWriter::null() {
  if (!ok_) return;
  before_value();
  out_ += "null";
}

void JsonWriter::path(const std::filesystem::path& value) {
  if (!ok_) return;
  // Unlike text, a path is not repaired: the writer stops and `result` reports `kPathNotUnicode`.
  if (!is_valid_utf8(value.native())) {
    ok_ = false;
    return;
  }
  text(value.native());
}

void JsonWriter::optional_text(const std::optional<std::string>& value) {
  // Goes through `text` or `null`, so the failed-writer check still applies.
  if (value) {
    text(*value);
  } else {
    null();
  }
}

void JsonWriter::optional_path(const std::optional<std::filesystem::path>& value) {
  if (value) {
    path(*value);
  } else {
    null();
  }
}

void JsonWriter::text_list(const std::vector<std::string>& values) {
  // If a path fails mid-list, `end_array` does nothing and the output stays partial; `write_into`
  // then cuts it back.
  begin_array();
  for (const auto& v : values) text(v);
  end_array();
}

void JsonWriter::path_list(const std::vector<std::filesystem::path>& values) {
  begin_array();
  for (const auto& v : values) path(v);
  end_array();
}

Result<void> JsonWriter::result() const {
  // The path failure is the only one the writer records.
  if (!ok_) return fail(std::string(kPathNotUnicode));
  return {};
}

Result<JsonValue> path_value(const std::filesystem::path& value) {
  // The same check as `JsonWriter::path`, returning the failure directly for request-body trees.
  if (!is_valid_utf8(value.native())) return fail(std::string(kPathNotUnicode));
  return JsonValue(value.native());
}

}  // namespace tidewell::model
