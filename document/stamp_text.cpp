/*
 * Converts between time fields and their digit text by position alone, so the writer's zero
 * padding is what lets the reader find each field.
 */
#include "document/stamp_text.h"

namespace {

// Pads but never cuts: a value with more digits than width would shift every field after it, so
// month to second must stay below 100.
void AppendPadded(std::string& text, unsigned value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) {
    text.append(static_cast<std::size_t>(width) - digits.size(), '0');
  }
  text += digits;
}

std::uint16_t FieldAt(std::string_view stamp, std::size_t from, std::size_t width) {
  unsigned value = 0;
  for (std::size_t i = from; i < from + width && i < stamp.size(); ++i) {
    char c = stamp[i];
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // At most four digits are read, so the value is at most 9999 and fits 16 bits.
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string FormatStamp(const StampFields& fields) {
  if (fields.year > 9999) return std::string(kNoStamp);
  std::string stamp;
  AppendPadded(stamp, fields.year, 4);
  for (unsigned value : {fields.month, fields.day, fields.hour, fields.minute, fields.second}) {
    AppendPadded(stamp, value, 2);
  }
  return stamp;
}

StampFields ParseStamp(std::string_view stamp) {
  return {FieldAt(stamp, 0, 4), FieldAt(stamp, 4, 2),  FieldAt(stamp, 6, 2),
          FieldAt(stamp, 8, 2), FieldAt(stamp, 10, 2), FieldAt(stamp, 12, 2)};
}
