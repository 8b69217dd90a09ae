#include "core/json.h"

#include <array>
#include <optional>
#include <vector>

#include "core/text.h"

namespace orv {
namespace {

// The reader's error texts quote the token it stopped in, and that token may
// run to the end of the input (an unterminated string): "...; last read:
// '<token>'", perhaps followed by "; expected <kind>", or "number overflow
// parsing '<token>'". The rest of a text is the reader's own words.
std::string with_short_quote(std::string_view what) {
  constexpr std::array<std::string_view, 2> kOpenings = {"; last read: '", " parsing '"};
  constexpr std::string_view kExpected = "'; expected ";
  constexpr size_t kLongestKind = 32;  // "'[', '{', or a literal" and the like

  for (const std::string_view opening : kOpenings) {
    const size_t at = what.find(opening);
    if (at == std::string_view::npos) continue;
    const size_t begin = at + opening.size();
    size_t end = what.size();
    if (const size_t expected = what.rfind(kExpected); expected != std::string_view::npos && expected >= begin &&
                                                       what.size() - expected <= kExpected.size() + kLongestKind) {
      end = expected;
    } else if (what.size() > begin && what.back() == '\'') {
      end = what.size() - 1;
    }
    const std::string_view token = what.substr(begin, end - begin);
    if (text::code_point_count(token) <= kJsonQuoteChars && text::is_valid_utf8(token)) break;
    return text::excerpt(
        std::string(what.substr(0, begin)) + text::excerpt(token, kJsonQuoteChars) + std::string(what.substr(end)),
        kMaxJsonErrorChars);
  }
  return text::excerpt(what, kMaxJsonErrorChars);
}

// A first pass over the text that builds nothing: it finds the first syntax
// error, whether any array or object opens beyond the depth limit and in which
// top-level member, and whether an object has more members than the limit. The reader's own callback, which could
// decline the deep ones while building, costs time that grows with the square of the number of values (seconds for a
// few hundred kilobytes of "{}," from a peer).
class DepthCheck final : public nlohmann::json_sax<Json> {
 public:
  bool too_deep = false;
  bool too_many_members = false;
  std::optional<std::string> deep_member;
  std::string error;  // the reader's text for the first syntax error

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(true); }
  bool key(string_t& name) override {
    if (depth_ == 1 && root_is_object_) member_ = name;
    if (depth_ <= kMaxJsonDepth && ++members_.back() > kMaxJsonMembers) {
      too_many_members = true;
      return false;
    }
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  bool open(bool object) {
    if (depth_ == 0) root_is_object_ = object;
    if (depth_ >= kMaxJsonDepth && !too_deep) {
      too_deep = true;
      if (root_is_object_) deep_member = member_;
    }
    // Only objects within the depth limit are counted: deeper text is
    // refused anyway, and counting it would cost memory with its depth.
    if (depth_ < kMaxJsonDepth) members_.push_back(0);
    ++depth_;
    return true;
  }
  bool close() {
    if (depth_ <= kMaxJsonDepth) members_.pop_back();
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  std::vector<std::size_t> members_;  // per open array or object within the depth limit: members so far
  bool root_is_object_ = false;
  std::string member_;  // the top-level object's member being read
};

JsonRead refused(std::string error) {
  JsonRead read;
  read.value = Json(Json::value_t::discarded);
  read.error = std::move(error);
  return read;
}

}  // namespace

std::string too_deep_text() { return "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"; }

JsonRead read_json(std::string_view text) {
  DepthCheck check;
  Json::sax_parse(text, &check);
  if (check.too_many_members)
    return refused("JSON object with more than " + std::to_string(kMaxJsonMembers) + " members");
  if (!check.error.empty()) return refused(with_short_quote(check.error));
  if (check.too_deep) {
    JsonRead read = refused("JSON " + too_deep_text());
    read.too_deep = true;
    read.deep_member = std::move(check.deep_member);
    return read;
  }
  JsonRead read;
  try {
    read.value = Json::parse(text);
  } catch (const Json::exception& e) {
    return refused(with_short_quote(e.what()));
  }
  return read;
}

Result<Json> parse_json(std::string_view text) {
  JsonRead read = read_json(text);
  if (!read.ok()) return Error{std::move(read.error)};
  return std::move(read.value);
}

}  // namespace orv
