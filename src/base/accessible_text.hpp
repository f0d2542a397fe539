#pragma once
// The text of the focused element through the desktop's accessibility, as
// typed questions: the element, its text, selection and ranges, their place
// on screen, whether it can be edited, and the one change the flows make
// (replacing a range). A backend maps its platform's answers and failures to
// these in one place.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "base/geometry.hpp"

namespace velto {

// A text range in characters, as accessibility interfaces report selections.
struct TextRange {
  std::int64_t location = 0;
  std::int64_t length = 0;
};

// Opaque handle of an accessibility element, owned by the backend.
struct AxElement {
  std::shared_ptr<void> handle;
};

// Why an accessibility question has no usable answer. The codes are numbered
// as the flows print them ("AXError: {code}"); 0 means the question was
// answered without a value.
struct AxError {
  static constexpr int kFailure = -25200;
  static constexpr int kIllegalArgument = -25201;
  static constexpr int kInvalidElement = -25202;
  static constexpr int kCannotComplete = -25204;
  static constexpr int kAttributeUnsupported = -25205;
  static constexpr int kApiDisabled = -25211;
  static constexpr int kNoValue = -25212;
  static constexpr int kParameterizedAttributeUnsupported = -25213;
  // The application did not answer within the call's bound: it is busy or
  // hung (unlike kCannotComplete, a failed call, such as a bus gone).
  static constexpr int kNoAnswerInTime = -25220;

  int code = 0;
  // The element answered with a value of another kind than asked (a number
  // where text was asked, ...); code is 0 then.
  bool other_kind = false;

  static AxError of_other_kind() { return AxError{0, true}; }
};

template <typename T>
using AxAnswer = std::expected<T, AxError>;

class AccessibleText {
 public:
  virtual ~AccessibleText() = default;

  // The element that has the keyboard focus.
  virtual AxAnswer<AxElement> focused_element() = 0;
  // The selected text; empty when nothing is selected.
  virtual AxAnswer<std::string> selected_text(const AxElement& element) = 0;
  // The element's whole text (its value).
  virtual AxAnswer<std::string> text_value(const AxElement& element) = 0;
  // The selection in characters; an empty range at the caret without one.
  virtual AxAnswer<TextRange> selected_range(const AxElement& element) = 0;
  // Screen bounds of a text range (of the character at the caret for an
  // empty range).
  virtual AxAnswer<Rect> bounds_for_range(const AxElement& element, const TextRange& range) = 0;
  // Whether the element's text can be changed through accessibility (it
  // offers editable text and is editable now).
  virtual AxAnswer<bool> text_is_editable(const AxElement& element) = 0;
  // Whether the element hides the characters typed into it (a password
  // field: its role is password text). Its text is never read.
  virtual AxAnswer<bool> hides_its_text(const AxElement& element) = 0;
  // The element's text in a range of characters.
  virtual AxAnswer<std::string> text_in_range(const AxElement& element, const TextRange& range) = 0;
  // Replaces a range of characters of the element's text (an empty range
  // inserts at its location) and leaves the caret after the new text.
  virtual std::expected<void, AxError> replace_text(const AxElement& element, const TextRange& range,
                                                    const std::string& text) = 0;
  // The element's frame on screen.
  virtual AxAnswer<Point> element_position(const AxElement& element) = 0;
  virtual AxAnswer<Size> element_size(const AxElement& element) = 0;
};

}  // namespace velto
