/*
 * Reads the two request records from JSON, given either as an object with named members or as a
 * positional array. Each record is described by a table of Field entries in declaration order.
 * Each entry pairs a key with a reader that checks the JSON type and stores the value into one
 * member through a member pointer. read_record picks the object or the array reader, and both walk
 * the same table. Only presence and types are checked, and the first failing member ends the read
 * with its error.
 */
#include "requests/requests.h"

#include <array>
#include <limits>
#include <optional>
#include <string_view>

#include "json/json_text.h"

namespace tesmar::requests {
namespace {

using Json = nlohmann::json;

Result<std::string> read_text(const Json& value) {
  if (!value.is_string()) return fail(json::invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return fail(json::invalid_type(value, "a boolean"));
  return value.get<bool>();
}

// Only a non-negative integer within 32 bits passes. 4294967296 fails as too large and -1 as a
// signed integer, both as "invalid value"; 1.5 or a string fails as the wrong type.
Result<std::uint32_t> read_u32(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > std::numeric_limits<std::uint32_t>::max()) {
      return fail("invalid value: " + json::describe_unexpected(value) + ", expected u32");
    }
    return static_cast<std::uint32_t>(number);
  }
  if (value.is_number_integer()) return fail("invalid value: " + json::describe_unexpected(value) + ", expected u32");
  return fail(json::invalid_type(value, "u32"));
}

// One field of a record: its key and how to store a JSON value into it.
template <class Record>
struct Field {
  std::string_view key;
  // Leaving out a required member is an error; an absent optional member keeps the record's
  // default.
  bool required;
  // Returns the value reader's error on failure, without touching the member.
  Status (*read)(Record&, const Json&);
};

// The member pointer is a template argument, so each field gets a plain function that fits
// Field::read.
template <auto Member>
Status text_into(auto& record, const Json& value) {
  auto text = read_text(value);
  if (!text) return fail(std::move(text).error());
  record.*Member = std::move(*text);
  return {};
}

template <auto Member>
Status bool_into(auto& record, const Json& value) {
  auto flag = read_bool(value);
  if (!flag) return fail(std::move(flag).error());
  record.*Member = *flag;
  return {};
}

template <auto Member>
Status u32_into(auto& record, const Json& value) {
  auto number = read_u32(value);
  if (!number) return fail(std::move(number).error());
  record.*Member = *number;
  return {};
}

// useBrowserCookies is the only optional field and comes last, so the array form may have 3 or 4
// elements.
const std::array<Field<DownloadRequest>, 4> kDownloadFields{{
    {"url", true, text_into<&DownloadRequest::url>},
    {"audioOnly", true, bool_into<&DownloadRequest::audio_only>},
    {"outDir", true, text_into<&DownloadRequest::out_dir>},
    {"useBrowserCookies", false, bool_into<&DownloadRequest::use_browser_cookies>},
}};

// Every compress field is required, so the array form needs exactly 7 elements.
const std::array<Field<CompressRequest>, 7> kCompressFields{{
    {"input", true, text_into<&CompressRequest::input>},
    {"outputDir", true, text_into<&CompressRequest::output_dir>},
    {"codec", true, text_into<&CompressRequest::codec>},
    {"quality", true, text_into<&CompressRequest::quality>},
    {"height", true, u32_into<&CompressRequest::height>},
    {"aspect", true, text_into<&CompressRequest::aspect>},
    {"container", true, text_into<&CompressRequest::container>},
}};

// Object form: members in the reader's key order (ascending bytes), then the missing check
// in field order.
template <class Record, std::size_t N>
Result<Record> read_object(const Json& object, const std::array<Field<Record>, N>& fields) {
  Record record;
  std::array<bool, N> seen{};
  // Keys that match no field are ignored, and a present member that fails is reported before any
  // missing one.
  for (const auto& [key, value] : object.items()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].key != key) continue;
      if (auto stored = fields[i].read(record, value); !stored) return fail(std::move(stored).error());
      seen[i] = true;
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].required && !seen[i]) return fail("missing field `" + std::string(fields[i].key) + "`");
  }
  return record;
}

// Array form: elements in field order; an optional last field may be left out.
template <class Record, std::size_t N>
Result<Record> read_array(const Json& array, const std::array<Field<Record>, N>& fields, std::string_view name) {
  Record record;
  const std::size_t length = array.size();
  for (std::size_t i = 0; i < N; ++i) {
    // A 3-element download array leaves use_browser_cookies false; a 2-element one fails with
    // "invalid length 2, expected struct DownloadRequest with 4 elements".
    if (i >= length) {
      if (!fields[i].required) break;
      return fail("invalid length " + std::to_string(length) + ", expected struct " + std::string(name) + " with " +
                  std::to_string(N) + " elements");
    }
    if (auto stored = fields[i].read(record, array[i]); !stored) return fail(std::move(stored).error());
  }
  // Extra elements are reported only after all N fields have been read, so a bad element among the
  // first N takes precedence over a too-long array.
  if (length > N) return fail("invalid length " + std::to_string(length) + ", expected fewer elements in array");
  return record;
}

template <class Record, std::size_t N>
Result<Record> read_record(const Json& value, const std::array<Field<Record>, N>& fields, std::string_view name) {
  if (value.is_object()) return read_object(value, fields);
  if (value.is_array()) return read_array(value, fields, name);
  // Any value other than an object or an array, null included, fails as the wrong type.
  return fail(json::invalid_type(value, "struct " + std::string(name)));
}

}  // namespace

Result<DownloadRequest> read_download_request(const nlohmann::json& value) {
  return read_record(value, kDownloadFields, "DownloadRequest");
}

Result<CompressRequest> read_compress_request(const nlohmann::json& value) {
  return read_record(value, kCompressFields, "CompressRequest");
}

}  // namespace tesmar::requests
