/*
 * Parses URL text into a Url with the URL Standard's state machine and writes it back in
 * normalised form. parse_url() walks the cleaned code points, gathers a piece in one buffer and
 * moves it into the Url when a delimiter ends it; a relative reference takes its missing parts
 * from base. Hosts go through parse_host(), which sorts them into IPv6, opaque, domain and IPv4.
 * Components are stored already escaped, so href() only joins strings. A failure comes back as an
 * Error with a short text, without a partly filled Url.
 */
#include "lib/url.h"

#include <algorithm>
#include <array>

#include "core/text.h"
#include "lib/idna.h"

namespace orv {
namespace {

// Lies above the highest Unicode code point, 0x10FFFF, so it can't be mistaken for input.
// in_c0_set() holds for it, so the states check for the end before they encode.
constexpr char32_t kEof = 0xFFFFFFFF;

bool is_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_hex(char32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a digit that is_hex() has accepted: whatever isn't 0-9 or a-f is taken for A-F without a
// check.
int hex_value(char32_t c) {
  if (is_digit(c)) return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return static_cast<int>(c - 'A' + 10);
}
char32_t lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// ---- Percent-encoding ------------------------------------------------------

bool in_c0_set(char32_t c) { return c < 0x20 || c > 0x7E; }
// The sets say which code points must be escaped in a component. They build on one another: path
// extends query and userinfo extends path, so a change to in_query_set() reaches both of them and
// the special query set.
bool in_fragment_set(char32_t c) { return in_c0_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`'; }
bool in_query_set(char32_t c) { return in_c0_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; }
// An apostrophe is escaped only in the query of a special scheme: it's becomes it%27s for https
// and stays unchanged for other schemes.
bool in_special_query_set(char32_t c) { return in_query_set(c) || c == '\''; }
bool in_path_set(char32_t c) { return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}'; }
bool in_userinfo_set(char32_t c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') ||
         c == '|';
}

// Escapes the UTF-8 bytes one by one: U+00E9 is C3 A9 and becomes %C3%A9. Since '%' is in none of
// the sets, an escape in the input is kept (%2F doesn't become %252F), and encoding a second time
// changes nothing.
template <class Set>
void append_encoded(std::string& out, char32_t c, Set in_set) {
  if (!in_set(c)) {
    // The cast keeps the value because the sets all include in_c0_set(): what gets here lies
    // between 0x20 and 0x7E.
    out += static_cast<char>(c);
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  text::append_utf8(bytes, c);
  for (unsigned char b : bytes) {
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
}

// Gives raw bytes that need not be valid UTF-8, which is why parse_host() passes them through
// utf8_lossy(). A '%' without two hex digits after it stays as it is: "%41%4" gives "A%4".
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// ---- Hosts -------------------------------------------------------------------

bool is_forbidden_host(char32_t c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}
// Applied to the result of ToASCII, so a '%' left over from decoding is refused in a domain, while
// an opaque host may keep it.
bool is_forbidden_domain(char32_t c) { return is_forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F; }

// Parses one IPv4 part: decimal, octal ("0" prefix) or hex ("0x"). Values
// beyond 32 bits saturate; they fail later anyway.
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  // No value means that the part isn't a number. "0x" alone loses its prefix and counts as 0; a
  // single "0" is read as decimal, as the octal prefix needs a second character.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char ch : s) {
    int d = -1;
    if (radix == 16 && is_hex(ch)) d = hex_value(ch);
    if (radix == 10 && is_digit(ch)) d = ch - '0';
    if (radix == 8 && ch >= '0' && ch <= '7') d = ch - '0';
    if (d < 0) return std::nullopt;
    // Without the cap a long run of digits could wrap round 64 bits to a small value and pass.
    // 2^40 is above the largest limit in parse_ipv4(), 2^32, and later characters are still
    // checked.
    value = value > (uint64_t{1} << 40) ? value : value * radix + d;
  }
  return value;
}

// Returns at least one part, so callers may use back() unchecked: "" gives one empty part, "a."
// gives "a" and an empty one. The views point into s.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides between address and name by the last part alone, after dropping one trailing dot. A part
// made of digits counts even when it isn't a valid number: "a.09" goes to parse_ipv4() and fails
// there instead of passing as a domain.
bool ends_in_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); })) return true;
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts, the last of which fills the bytes that the others leave. For "127.1"
// the numbers are 127 and 1, and 1 + (127 << 24) is written as 127.0.0.1.
Result<std::string> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Error{"IPv4 address with too many parts"};
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return Error{"bad IPv4 number"};
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return Error{"IPv4 part out of range"};
  }
  // The last part covers 5 - n bytes: alone it may reach 2^32 - 1, after three others only 255.
  const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return Error{"IPv4 address out of range"};
  uint64_t ipv4 = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return std::to_string((ipv4 >> 24) & 0xFF) + "." + std::to_string((ipv4 >> 16) & 0xFF) + "." +
         std::to_string((ipv4 >> 8) & 0xFF) + "." + std::to_string(ipv4 & 0xFF);
}

// Takes the text between the brackets and returns the shortest form with the brackets back on.
// piece counts the 16-bit pieces filled so far; compress is the index just after the "::", where
// the pieces to be moved to the end begin.
Result<std::string> parse_ipv6(std::string_view in) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  auto at = [&](size_t i) -> char32_t { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof; };
  const Error bad{"bad IPv6 address"};
  // A colon at the start is valid only as half of "::", which stands for at least one zero piece
  // and so raises piece too.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return bad;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return bad;
    if (at(p) == ':') {
      // With a second "::" it would be open how many zeros each of them stands for.
      if (compress) return bad;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return bad;
      p -= length;
      if (piece > 6) return bad;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return bad;
          }
        }
        if (!is_digit(at(p))) return bad;
        while (is_digit(at(p))) {
          const unsigned number = at(p) - '0';
          if (!v4) {
            v4 = number;
          } else if (*v4 == 0) {
            return bad;
          } else {
            v4 = *v4 * 10 + number;
          }
          if (*v4 > 255) return bad;
          ++p;
        }
        // Two decimal numbers share a piece: 1 and then 2 give 0x0102, so piece moves on after the
        // second and the fourth.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end, as in "1:", lacks its piece. A closing "::" gets through,
      // because its second colon is taken at the top of the loop.
      if (at(p) == kEof) return bad;
    } else if (at(p) != kEof) {
      return bad;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  // Moves the pieces read after "::" to the end, last one first, and leaves zeros in between. For
  // "1::2" compress is 2 and piece is 3, so one swap takes address[2] to address[7]. Without "::"
  // all eight pieces must have been given.
  if (compress) {
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad;
  }

  // The first longest run of two or more zero pieces is written as "::".
  size_t best_start = 8, best_len = 1;
  for (size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) best_start = i, best_len = j - i;
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // The piece before has already written its ':', so one more completes the pair; at index 0
      // nothing precedes it and both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece_text;
    // Puts the digits in front from the lowest up, so there are no leading zeros; a zero piece
    // yields no digits and is written as "0" below.
    for (unsigned v = address[i]; v; v >>= 4) piece_text.insert(piece_text.begin(), kHex[v & 0xF]);
    out += piece_text.empty() ? "0" : piece_text;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

}  // namespace

// opaque is passed for schemes that aren't special: their hosts are checked and escaped but keep
// their case and any IPv4-like spelling. A domain is decoded and turned to ASCII before the
// checks, so they see what escapes would hide: "a%2Fb" becomes "a/b" and is refused. A bracketed
// host is read as IPv6 in either case.
Result<std::string> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return Error{"bad IPv6 address"};
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (opaque) {
    std::string out;
    for (char32_t c : text::decode_utf8(input)) {
      if (is_forbidden_host(c)) return Error{"forbidden host code point"};
      append_encoded(out, c, in_c0_set);
    }
    return out;
  }
  if (input.empty()) return Error{"empty host"};
  const std::string domain = text::utf8_lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  for (char c : *ascii) {
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return Error{"forbidden domain code point"};
  }
  // Tested on the mapped text, so full-width digits, which ToASCII turns into ASCII ones, are read
  // as an address too.
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---- Components --------------------------------------------------------------

namespace {

// parse_url() drops a port equal to this one, so https with :443 and https without a port give the
// same href(). No value, as for file, means that a given port is kept.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }

// Looks at input that isn't parsed yet, so the letter pair must be followed by a delimiter or the
// end: "C:/x" and "C|" match, "C:x" doesn't.
bool starts_with_windows_drive_letter(const std::u32string& in, size_t from) {
  if (from + 2 > in.size()) return false;
  if (!is_alpha(in[from]) || (in[from + 1] != ':' && in[from + 1] != '|')) return false;
  if (from + 2 == in.size()) return true;
  const char32_t c = in[from + 2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) { return s == "." || text::to_lower_ascii(s) == "%2e"; }
// Segments keep their escapes, so escaped dots must be known here: /a/%2E%2e/b has to become /b
// just as /a/../b does.
bool is_double_dot(std::string_view s) {
  const std::string l = text::to_lower_ascii(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Goes up one level. A file URL's lone drive letter stays, so /C:/.. ends up as /C:/, and on an
// empty path nothing happens, so ".." can't climb above the root.
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

// Where parse_url() stands in the input. A state that meets a code point meant for the next one
// sets the new state and steps p back, and the loop's ++p then brings the same code point up
// again.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

}  // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::protocol() const { return scheme + ":"; }
std::string Url::hostname() const { return host.value_or(""); }
std::string Url::port_text() const { return port ? std::to_string(*port) : ""; }
std::string Url::host_port() const { return port ? hostname() + ":" + port_text() : hostname(); }
// Each segment gets a slash in front, so a last empty segment makes the trailing slash: {"a", ""}
// is "/a/". An opaque path is kept whole in path[0].
std::string Url::pathname() const {
  if (opaque_path) return path.empty() ? "" : path[0];
  std::string out;
  for (const auto& seg : path) out += "/" + seg;
  return out;
}
// An empty query counts as none here, while href() still writes its '?', so href() can't be
// rebuilt from these parts. The same goes for hash().
std::string Url::search() const { return query && !query->empty() ? "?" + *query : ""; }
std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : ""; }

// A blob URL takes the origin of the http or https URL in its path. Other inner schemes give
// "null", which also ends nested blobs after one step.
std::string Url::origin() const {
  if (scheme == "blob") {
    auto inner = parse_url(pathname());
    return inner && (inner->scheme == "http" || inner->scheme == "https") ? inner->origin() : "null";
  }
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
    return scheme + "://" + host_port();
  }
  return "null";
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host_port();
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // Without a host, a path that begins with an empty segment would be written with "//" in front
    // and read back as a host. {"", "x"} gives "/.//x" after the scheme, and parsing drops the dot
    // segment again.
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// base may be null; a relative reference then fails. The loop runs once more past the last code
// point, with kEof, so that the state reached by then can store its buffer.
Result<Url> parse_url(std::string_view raw, const Url* base) {
  // Leading and trailing C0 controls and spaces go, then every tab and newline.
  std::u32string in;
  {
    std::u32string all = text::decode_utf8(raw);
    size_t b = 0, e = all.size();
    while (b < e && all[b] <= 0x20) ++b;
    while (e > b && all[e - 1] <= 0x20) --e;
    for (size_t i = b; i < e; ++i) {
      if (all[i] != 0x09 && all[i] != 0x0A && all[i] != 0x0D) in += all[i];
    }
  }

  Url url;
  State state = State::SchemeStart;
  std::string buffer;
  // The '@' and password flags hold across several '@' signs; inside_brackets keeps the colons of
  // an IPv6 address from being taken for the start of the port.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // Signed, because p goes down to -1 when a state steps back at the first code point or starts
  // over.
  const auto size = static_cast<std::ptrdiff_t>(in.size());
  auto at = [&](std::ptrdiff_t i) -> char32_t { return i >= 0 && i < size ? in[i] : kEof; };
  auto remaining_starts_with = [&](std::ptrdiff_t p, char32_t c) { return at(p + 1) == c; };

  for (std::ptrdiff_t p = 0; p <= size; ++p) {
    const char32_t c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer += static_cast<char>(lower(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (c < 0x80 && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer += static_cast<char>(lower(c));
        } else if (c == ':') {
          url.scheme = buffer;
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (url.is_special() && base && base->scheme == url.scheme) {
            // "http:x" is relative to a base of the same scheme; with another base or none, x is
            // read as the host.
            state = State::SpecialRelativeOrAuthority;
          } else if (url.is_special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with(p, '/')) {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.opaque_path = true;
            // OpaquePath appends to path[0] without a check, so the one string must exist from the
            // start.
            url.path = {""};
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // No colon ended the supposed scheme, so text such as "foo/bar" is read again from its
          // first code point; the loop adds 1 to the -1.
          p = -1;
        }
        break;

      case State::NoScheme:
        // An opaque base has no segments to resolve against, so only a fragment can be put on it.
        // This test and the one for base in Scheme let the relative states use base unchecked.
        if (!base || (base->opaque_path && c != '#')) return Error{"not an absolute URL"};
        if (base->opaque_path && c == '#') {
          url.scheme = base->scheme;
          url.opaque_path = true;
          url.path = base->path;
          url.query = base->query;
          // Query and Fragment write through the optional, so an empty string must be set before
          // either state is entered.
          url.fragment = "";
          state = State::Fragment;
        } else if (base->scheme != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with(p, '/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        url.scheme = base->scheme;
        if (c == '/' || (url.is_special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          // Takes over all but the fragment, then drops what the reference replaces. Against
          // /a/b?q, "c" gives /a/c, "?x" gives /a/b?x, and an empty reference keeps /a/b?q.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            shorten_path(url);
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (url.is_special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // A path from the root keeps the login, host and port; url.path is still empty, so none
          // of the base's segments get in.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with(p, '/')) {
          ++p;
        } else {
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        // Extra slashes and backslashes are skipped, so for a special scheme four slashes before
        // the host work like two.
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // The earlier '@' turned out to be part of the login, so it goes back in escaped:
          // "a@b@h" gives the user name a%40b. The host starts after the last '@'.
          if (at_sign_seen) buffer = "%40" + buffer;
          at_sign_seen = true;
          for (char32_t bc : text::decode_utf8(buffer)) {
            // The first colon splits name from password; later ones belong to the password and are
            // stored as %3A.
            if (bc == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, bc, in_userinfo_set);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return Error{"missing host"};
          p -= static_cast<std::ptrdiff_t>(text::code_point_count(buffer)) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          text::append_utf8(buffer, c);
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return Error{"missing host"};
          auto host = parse_host(buffer, !url.is_special());
          if (!host) return Error{host.error()};
          url.host = std::move(host).value();
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
          --p;
          if (url.is_special() && buffer.empty()) return Error{"missing host"};
          if (buffer.empty()) {
            url.host = "";
          } else {
            auto host = parse_host(buffer, !url.is_special());
            if (!host) return Error{host.error()};
            url.host = std::move(host).value();
          }
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          text::append_utf8(buffer, c);
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.is_special() && c == '\\')) {
          if (!buffer.empty()) {
            // Leading zeros don't count towards the length: "00080" is judged as 80, and zeros
            // alone leave no digits and mean port 0. At most five digits reach stoul(), so it
            // can't overflow.
            const size_t first = std::min(buffer.find_first_not_of('0'), buffer.size());
            const std::string digits = buffer.substr(first);
            if (digits.size() > 5 || (!digits.empty() && std::stoul(digits) > 65535)) return Error{"port out of range"};
            const auto port = static_cast<uint16_t>(digits.empty() ? 0 : std::stoul(digits));
            if (default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = port;
            }
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return Error{"bad port"};
        }
        break;

      case State::File:
        url.scheme = "file";
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            // A reference that starts with a drive replaces the whole path: "D|/x" against /C:/a
            // gives /D:/x.
            if (!starts_with_windows_drive_letter(in, static_cast<size_t>(p))) {
              shorten_path(url);
            } else {
              url.path.clear();
            }
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            // A path from the root stays on the base's drive: "/x" against /C:/a gives /C:/x,
            // unless the reference names a drive itself.
            if (!starts_with_windows_drive_letter(in, static_cast<size_t>(p)) && !base->path.empty() &&
                is_normalized_windows_drive_letter(base->path[0])) {
              url.path.push_back(base->path[0]);
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            state = State::Path;  // the buffer becomes the first path segment
          } else if (buffer.empty()) {
            url.host = "";
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return Error{host.error()};
            // Stored as an empty host, so that a file URL with localhost and one without a host
            // come out the same.
            url.host = *host == "localhost" ? "" : std::move(host).value();
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          text::append_utf8(buffer, c);
        }
        break;

      case State::PathStart:
        if (url.is_special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path: {
        const bool slash = c == '/' || (url.is_special() && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          if (is_double_dot(buffer)) {
            shorten_path(url);
            // A dot segment at the end leaves an empty one for the trailing slash, so /a/b/..
            // becomes /a/; before a slash the next segment follows anyway.
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // Only the first segment of a file path can be a drive. '|' becomes ':' because
            // shorten_path() protects only that form.
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          append_encoded(buffer, c, in_path_set);
        }
        break;
      }

      // The text isn't split at slashes and dots have no meaning here, so it stays as written
      // apart from escaped control and non-ASCII characters and the space handled below.
      case State::OpaquePath:
        if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment would be lost on a
          // round trip, so that one is escaped.
          const char32_t next = at(p + 1);
          url.path[0] += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          append_encoded(url.path[0], c, in_c0_set);
        }
        break;

      case State::Query:
        if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          if (url.is_special()) {
            append_encoded(*url.query, c, in_special_query_set);
          } else {
            append_encoded(*url.query, c, in_query_set);
          }
        }
        break;

      case State::Fragment:
        // Only the end of the input ends a fragment, so a further '#' is kept as it is.
        if (c != kEof) append_encoded(*url.fragment, c, in_fragment_set);
        break;
    }
  }
  return url;
}

std::string page_domain(std::string_view address) {
  auto url = parse_url(address);
  if (!url || !url->host) return "";
  return *url->host;
}

}  // namespace orv
