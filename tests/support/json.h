// A small JSON reader for the tests' data tables: objects, arrays, strings
// (with escapes), whole numbers, true, false and null.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vox::test {

struct Json {
  enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
  bool boolean = false;
  long number = 0;
  std::string text;  // UTF-8
  std::vector<Json> items;
  std::map<std::string, Json> members;

  bool Has(const std::string& key) const { return members.count(key) != 0; }
  const Json& operator[](const std::string& key) const { return members.at(key); }
};

// Parses a whole document; throws std::runtime_error naming the offset of a fault.
Json ParseJson(std::string_view text);

}  // namespace vox::test
