/*
 * Reads the manifest JSON through a SAX handler that builds the raw manifest as values arrive,
 * without building a document tree. The root and each item may be written as an object with
 * exactly the named keys, or as an array holding those values in key order. A stack of frames
 * tracks which object or array is open and which field the next value fills. Any value of the
 * wrong type or place is refused at the furthest byte the reader has consumed, and that position
 * is tracked through an iterator shared with the handler.
 */
#include "binaries/manifest_reader.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <limits>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

namespace tesmar::binaries {
namespace {

using nlohmann::json;

// The order of these names is also the order of the values in the array forms, and the RootField
// values and item_field index into it.
constexpr std::array<std::string_view, 3> kRootFields{"schemaVersion", "target", "binaries"};
constexpr std::array<std::string_view, 6> kItemFields{"kind", "version", "fileName", "sha256", "license", "sourceUrl"};
enum RootField : std::size_t { kSchemaVersion, kTarget, kBinaries };

// Walks the text for the JSON reader and remembers how far the reader has read, so that a
// refusal made in a callback can name its line and column.
class TrackedIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // furthest points at the handler's own pointer, so every copy of the iterator moves the same
  // mark.
  TrackedIterator(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
  reference operator*() const { return *at_; }
  TrackedIterator& operator++() {
    ++at_;
    *furthest_ = at_;
    return *this;
  }
  TrackedIterator operator++(int) {
    TrackedIterator before = *this;
    ++*this;
    return before;
  }
  // Compares positions only, which is all the reader needs to detect the end.
  bool operator==(const TrackedIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char** furthest_;
};

ManifestError::InvalidJson position_at(std::string_view text, std::size_t offset) {
  const std::string_view read = text.substr(0, std::min(offset, text.size()));
  const auto last_line_feed = read.rfind('\n');
  const std::size_t line_start = last_line_feed == std::string_view::npos ? 0 : last_line_feed + 1;
  const auto line_feeds = static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
  return {line_feeds + 1, offset - line_start};
}

// What the next JSON value fills.
enum class Slot { Root, SchemaVersion, Target, Binaries, Item, ItemField, Nothing };

class ManifestHandler {
 public:
  explicit ManifestHandler(std::string_view text) : text_(text), furthest_(text.data()) {}

  const char** furthest() { return &furthest_; }
  RawManifest take_result() { return std::move(result_); }
  ManifestError::InvalidJson error() const { return error_; }

  // These JSON types never fit any slot of the manifest, so they are refused wherever they appear.
  bool null() { return refuse(); }
  bool boolean(bool) { return refuse(); }
  bool number_float(json::number_float_t, const json::string_t&) { return refuse(); }
  bool binary(json::binary_t&) { return refuse(); }

  bool number_unsigned(json::number_unsigned_t value) {
    // A number is accepted only in the schemaVersion slot and only if it fits in 32 bits; larger
    // values are refused, not truncated.
    if (next_slot() != Slot::SchemaVersion || value > std::numeric_limits<std::uint32_t>::max()) return refuse();
    result_.schema_version = static_cast<std::uint32_t>(value);
    return true;
  }

  bool number_integer(json::number_integer_t value) {
    // The reader reports non-negative integers through either callback, so they are forwarded;
    // negatives are refused.
    if (value < 0) return refuse();
    return number_unsigned(static_cast<json::number_unsigned_t>(value));
  }

  bool string(json::string_t& value) {
    switch (next_slot()) {
      case Slot::Target:
        result_.target = std::move(value);
        return true;
      case Slot::ItemField:
        item_field(slot_field_) = std::move(value);
        return true;
      default:
        return refuse();
    }
  }

  // A new item's fields start empty, so nothing carries over from the item before it.
  bool start_object(std::size_t) {
    switch (next_slot()) {
      case Slot::Root:
        frames_.push_back({Frame::RootObject});
        return true;
      case Slot::Item:
        frames_.push_back({Frame::ItemObject});
        item_ = {};
        return true;
      default:
        return refuse();
    }
  }

  // The binaries value must be an array, but the root and each item may also be arrays.
  bool start_array(std::size_t) {
    switch (next_slot()) {
      case Slot::Root:
        frames_.push_back({Frame::RootArray});
        return true;
      case Slot::Binaries:
        frames_.push_back({Frame::List});
        return true;
      case Slot::Item:
        frames_.push_back({Frame::ItemArray});
        item_ = {};
        return true;
      default:
        return refuse();
    }
  }

  bool key(json::string_t& name) {
    // Only object frames receive keys. A list frame has no field names, so any key fails the find.
    Frame& frame = frames_.back();
    const auto fields = field_names(frame.type);
    const auto found = std::find(fields.begin(), fields.end(), name);
    if (found == fields.end()) return refuse();
    const auto index = static_cast<std::size_t>(found - fields.begin());
    // One bit per field index. A repeated key finds its bit already set and is refused.
    const unsigned bit = 1u << index;
    if ((frame.seen & bit) != 0) return refuse();
    frame.seen |= bit;
    frame.pending = index;
    return true;
  }

  bool end_object() {
    const Frame& frame = frames_.back();
    // Every field's bit must be set; an item needs all six, 0b111111, and the root needs 0b111.
    if (frame.seen != (1u << field_names(frame.type).size()) - 1) return refuse();
    return close_frame();
  }

  bool end_array() {
    const Frame& frame = frames_.back();
    // The binaries list may have any length, but a root or item array must hold exactly three or
    // six values.
    if (frame.type != Frame::List && frame.count != field_names(frame.type).size()) return refuse();
    return close_frame();
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    // Syntax errors take the reader's own byte position. Returning false stops the parse.
    error_ = position_at(text_, position);
    return false;
  }

 private:
  struct Frame {
    enum Type { RootObject, RootArray, List, ItemObject, ItemArray } type;
    // seen and pending serve object frames; count serves array frames, as the number of values
    // already taken.
    unsigned seen = 0;
    std::size_t pending = 0;
    std::size_t count = 0;
  };

  // List frames have no named fields and get an empty span.
  static std::span<const std::string_view> field_names(Frame::Type type) {
    if (type == Frame::RootObject || type == Frame::RootArray) return kRootFields;
    if (type == Frame::ItemObject || type == Frame::ItemArray) return kItemFields;
    return {};
  }

  // The slot of the value that arrives now; for the array forms, fields are taken in order.
  Slot next_slot() {
    // This call has a side effect: for array frames it consumes one position, so it must run
    // exactly once per arriving value.
    if (frames_.empty()) return Slot::Root;
    Frame& frame = frames_.back();
    std::size_t field = frame.pending;
    switch (frame.type) {
      case Frame::List:
        return Slot::Item;
      case Frame::RootArray:
      case Frame::ItemArray:
        // A value past the last field gets Slot::Nothing, which every callback refuses.
        if (frame.count == field_names(frame.type).size()) return Slot::Nothing;
        field = frame.count++;
        break;
      case Frame::RootObject:
      case Frame::ItemObject:
        break;
    }
    // For items, the field index is stored for string() to fill; item fields only ever accept
    // strings.
    if (frame.type == Frame::ItemObject || frame.type == Frame::ItemArray) {
      slot_field_ = field;
      return Slot::ItemField;
    }
    if (field == kSchemaVersion) return Slot::SchemaVersion;
    return field == kTarget ? Slot::Target : Slot::Binaries;
  }

  std::string& item_field(std::size_t index) {
    // The pointer order must match kItemFields, so index 2 fills file_name.
    std::array<std::string*, 6> fields{&item_.kind,   &item_.version, &item_.file_name,
                                       &item_.sha256, &item_.license, &item_.source_url};
    return *fields[index];
  }

  bool close_frame() {
    const bool was_item = frames_.back().type == Frame::ItemObject || frames_.back().type == Frame::ItemArray;
    frames_.pop_back();
    // An item is appended only when its object or array closes, after end_object or end_array has
    // checked its fields.
    if (was_item) result_.binaries.push_back(std::move(item_));
    return true;
  }

  bool refuse() {
    // This position is where reading has reached, often just past the refused token rather than at
    // its start.
    error_ = position_at(text_, static_cast<std::size_t>(furthest_ - text_.data()));
    return false;
  }

  std::string_view text_;
  const char* furthest_;
  std::vector<Frame> frames_;
  std::size_t slot_field_ = 0;
  RawManifestItem item_;
  RawManifest result_;
  ManifestError::InvalidJson error_;
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

Result<RawManifest, ManifestError::InvalidJson> read_raw_manifest(std::string_view json_text) {
  // The reader would skip a byte order mark; it is no JSON white space.
  if (json_text.starts_with(kByteOrderMark)) return fail(ManifestError::InvalidJson{1, 1});
  ManifestHandler handler(json_text);
  // The end is given by its own iterator: no terminating NUL is needed.
  // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage)
  const TrackedIterator begin(json_text.data(), handler.furthest());
  const TrackedIterator end(json_text.data() + json_text.size(), handler.furthest());
  // Fails both for syntax errors and for handler refusals, and in both cases the handler's stored
  // position is returned.
  if (!json::sax_parse(begin, end, &handler)) return fail(handler.error());
  return handler.take_result();
}

}  // namespace tesmar::binaries
