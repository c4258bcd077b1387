#pragma once
// Making outside texts (prompts, titles, the service's messages) fit for the
// window and bounding their length.
//
// A character is one Unicode scalar value. A byte that does not belong to a
// well-formed UTF-8 sequence counts as one character that is neither hidden,
// white space nor a control character, and is copied as it is.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "model/task.h"

namespace tidewell::model {

// ---- Text limits ----------------------------------------------------------

// A display title derived from a prompt: at most this many characters; a
// longer one is cut to one less and ends in "…".
inline constexpr std::size_t kDisplayTitleMaxChars = 120;
// An error message the service sends, before it becomes a failure's sentence.
inline constexpr std::size_t kServiceErrorMaxChars = 400;
// The error text of a failed remote project search, control characters dropped.
inline constexpr std::size_t kSearchErrorMaxChars = 1000;
// Task output and the error texts of task results and connection failures,
// cut back to a character boundary.
inline constexpr std::size_t kTaskTextMaxBytes = 32768;
// The largest prompt a task may carry.
inline constexpr std::size_t kPromptMaxBytes = 32768;

// ---- Operations -----------------------------------------------------------

// True for the characters that hide or disguise a text without showing
// themselves: format, joiner, direction, variation and filler characters
// (the controls are not among them).
bool is_disguising_char(char32_t c);

// Appends `text` to `out` with every hidden character (controls, and format,
// joiner, direction, variation and filler characters that would hide or
// disguise text) replaced by one space; everything else is copied unchanged.
void sanitize_display_text(std::string_view text, std::string& out);

// The non-empty pieces between runs of white space (`is_white_space`), in
// order, as views into `text`.
std::vector<std::string_view> split_words(std::string_view text);

// The first `n` characters of `text`, or all of it.
std::string take_chars(std::string_view text, std::size_t n);

// The first `n` characters of `text` that are not control characters
// (U+0000..U+001F, U+007F..U+009F); those are dropped and do not count.
std::string take_printable_chars(std::string_view text, std::size_t n);

// The task's own title when it has one, else "Tidewell · " and the first
// meaningful line of its prompt (or "Task"), at most 120 characters.
std::string task_display_title(const Task& task);

// `text` cut to at most `kTaskTextMaxBytes` bytes, never inside a character.
std::string clip_task_text(std::string text);

}  // namespace tidewell::model
