#include "lib/idna.h"

#include <idn2.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "core/text.h"

namespace orv {
namespace {

bool is_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
char32_t lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Punycode (RFC 3492), the encoding behind "xn--" labels.
namespace punycode {

constexpr uint64_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;

uint64_t adapt(uint64_t delta, uint64_t numpoints, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / numpoints;
  uint64_t k = 0;
  while (delta > ((kBase - kTmin) * kTmax) / 2) {
    delta /= kBase - kTmin;
    k += kBase;
  }
  return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
}

uint64_t threshold(uint64_t k, uint64_t bias) { return k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias; }

// Decodes the part after "xn--"; nothing on malformed input.
std::optional<std::u32string> decode(std::string_view in) {
  std::u32string out;
  const size_t delim = in.rfind('-');
  size_t pos = 0;
  if (delim != std::string_view::npos) {
    for (size_t i = 0; i < delim; ++i) {
      if (static_cast<unsigned char>(in[i]) >= 0x80) return std::nullopt;
      out += static_cast<char32_t>(in[i]);
    }
    pos = delim + 1;
  }
  uint64_t n = 128, i = 0, bias = 72;
  while (pos < in.size()) {
    const uint64_t old_i = i;
    uint64_t w = 1;
    for (uint64_t k = kBase;; k += kBase) {
      if (pos >= in.size()) return std::nullopt;
      const char c = in[pos++];
      uint64_t digit;
      if (c >= 'a' && c <= 'z') {
        digit = c - 'a';
      } else if (c >= 'A' && c <= 'Z') {
        digit = c - 'A';
      } else if (c >= '0' && c <= '9') {
        digit = c - '0' + 26;
      } else {
        return std::nullopt;
      }
      i += digit * w;
      if (i > 0x7FFFFFFF) return std::nullopt;
      const uint64_t t = threshold(k, bias);
      if (digit < t) break;
      w *= kBase - t;
      if (w > 0x7FFFFFFF) return std::nullopt;
    }
    bias = adapt(i - old_i, out.size() + 1, old_i == 0);
    n += i / (out.size() + 1);
    i %= out.size() + 1;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

std::string encode(const std::u32string& in) {
  auto digit = [](uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); };
  std::string out;
  for (char32_t c : in) {
    if (c < 0x80) out += static_cast<char>(c);
  }
  const uint64_t b = out.size();
  uint64_t h = b;
  if (b > 0) out += '-';
  uint64_t n = 128, delta = 0, bias = 72;
  while (h < in.size()) {
    uint64_t m = 0x110000;
    for (char32_t c : in) {
      if (c >= n && c < m) m = c;
    }
    delta += (m - n) * (h + 1);
    n = m;
    for (char32_t c : in) {
      if (c < n) ++delta;
      if (c != n) continue;
      uint64_t q = delta;
      for (uint64_t k = kBase;; k += kBase) {
        const uint64_t t = threshold(k, bias);
        if (q < t) break;
        out += digit(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      out += digit(q);
      bias = adapt(delta, h + 1, h == b);
      delta = 0;
      ++h;
    }
    ++delta;
    ++n;
  }
  return out;
}

}  // namespace punycode

bool is_ascii(std::u32string_view s) {
  return std::all_of(s.begin(), s.end(), [](char32_t c) { return c < 0x80; });
}

std::u32string ascii_lower(std::u32string s) {
  for (auto& c : s) c = lower(c);
  return s;
}

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

int idn2_lookup(const std::u32string& run, int flags, std::string& out) {
  std::string utf8;
  for (char32_t c : run) text::append_utf8(utf8, c);
  char* raw = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(utf8.c_str()), reinterpret_cast<uint8_t**>(&raw),
                                IDN2_NFC_INPUT | flags);
  std::unique_ptr<char, FreeDeleter> owned(raw);
  if (rc == IDN2_OK) out = owned.get();
  return rc;
}

// Mappings the current UTS #46 table has and libidn2's older table lacks
// (Unicode 15.1 changed these from "ss" or disallowed).
char32_t newer_mapping(char32_t c) {
  switch (c) {
    case 0x1E9E:
      return 0x00DF;  // capital sharp s
    case 0x04C0:
      return 0x04CF;  // Cyrillic palochka
    case 0x2183:
      return 0x2184;  // reversed C
    case 0x2F868:
      return 0x36FC;  // CJK compatibility ideograph
    default:
      return c;
  }
}
bool newer_ignored(char32_t c) { return c == 0x180E || c == 0x206B; }

// Hebrew, Arabic, Syriac, Thaana and N'Ko letters and their presentation
// forms: strong right-to-left characters.
bool has_rtl_letter(const std::u32string& s) {
  return std::any_of(s.begin(), s.end(), [](char32_t c) {
    return c == 0x05BE || c == 0x05C0 || c == 0x05C3 || c == 0x05C6 || (c >= 0x05D0 && c <= 0x05F4) ||
           (c >= 0x061B && c <= 0x064A) || (c >= 0x0671 && c <= 0x06D5) || (c >= 0x0700 && c <= 0x070D) ||
           (c >= 0x0710 && c <= 0x072F) || (c >= 0x074D && c <= 0x07A5) || (c >= 0x07C0 && c <= 0x07EA) ||
           (c >= 0xFB1D && c <= 0xFDFF && c != 0xFB1E) || (c >= 0xFE70 && c <= 0xFEFC);
  });
}

// The characters where non-transitional processing differs from transitional.
bool is_deviation(char32_t c) { return c == 0x00DF || c == 0x03C2 || c == 0x200C || c == 0x200D; }

// Maps and checks a run of a label that holds no hyphen, giving its Unicode
// form. libidn2's non-transitional mode adds the IDNA2008 ban on symbols
// (U+2603 and the like), which UTS #46 allows; such runs go through its
// transitional mode, which checks UTS #46 validity instead, unless they hold a
// character transitional processing would change. libidn2 also enforces the
// DNS label length, which is off here: a long run is mapped in two parts.
std::optional<std::u32string> map_run(std::u32string run) {
  if (is_ascii(run)) return ascii_lower(std::move(run));
  std::u32string patched;
  for (char32_t c : run) {
    if (!newer_ignored(c)) patched += newer_mapping(c);
  }
  std::string mapped;
  int rc = idn2_lookup(patched, IDN2_NONTRANSITIONAL, mapped);
  if ((rc == IDN2_DISALLOWED || rc == IDN2_CONTEXTO) && std::none_of(patched.begin(), patched.end(), is_deviation)) {
    // That mode skips the bidi rule; the one breach that needs no tables is
    // mixing left-to-right and right-to-left letters in one label.
    if (has_rtl_letter(patched) && std::any_of(patched.begin(), patched.end(), is_alpha)) return std::nullopt;
    rc = idn2_lookup(patched, IDN2_TRANSITIONAL, mapped);
  }
  if (rc == IDN2_TOO_BIG_LABEL || rc == IDN2_PUNYCODE_BIG_OUTPUT) {
    // Split off the leading ASCII letters and digits but the last one, which
    // might combine with what follows.
    size_t k = 0;
    while (k < patched.size() && patched[k] < 0x80 && (is_alpha(patched[k]) || is_digit(patched[k]))) ++k;
    if (k < 2) return std::nullopt;
    auto rest = map_run(patched.substr(k - 1));
    if (!rest) return std::nullopt;
    return ascii_lower(patched.substr(0, k - 1)) + *rest;
  }
  if (rc != IDN2_OK) return std::nullopt;
  if (text::starts_with(mapped, "xn--")) return punycode::decode(std::string_view(mapped).substr(4));
  std::u32string out(mapped.begin(), mapped.end());
  return out;
}

std::optional<std::string> label_to_ascii(const std::u32string& label);

// An "xn--" label stands only when it decodes to a non-ASCII label that
// processing leaves unchanged.
bool valid_alabel(const std::string& label) {
  auto decoded = punycode::decode(std::string_view(label).substr(4));
  if (!decoded || decoded->empty() || is_ascii(*decoded)) return false;
  auto again = label_to_ascii(*decoded);
  return again && *again == label;
}

std::optional<std::string> label_to_ascii(const std::u32string& label) {
  // Hyphens are split off before libidn2 sees the label: it always applies
  // the hyphen placement rules, which the URL Standard turns off.
  std::u32string mapped;
  size_t start = 0;
  for (;;) {
    const size_t hyphen = label.find(U'-', start);
    const size_t end = hyphen == std::u32string::npos ? label.size() : hyphen;
    auto run = map_run(label.substr(start, end - start));
    if (!run) return std::nullopt;
    mapped += *run;
    if (hyphen == std::u32string::npos) break;
    mapped += U'-';
    start = hyphen + 1;
  }
  if (is_ascii(mapped)) {
    std::string out(mapped.begin(), mapped.end());
    if (text::starts_with(out, "xn--") && !valid_alabel(out)) return std::nullopt;
    return out;
  }
  if (mapped.size() >= 4 && mapped.substr(0, 4) == U"xn--") return std::nullopt;
  return "xn--" + punycode::encode(mapped);
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  const Error bad{"invalid domain name"};
  // ASCII names are only lower-cased, as browsers do.
  if (is_ascii(text::decode_utf8(domain))) {
    std::string out = text::to_lower_ascii(domain);
    if (out.empty()) return bad;
    return out;
  }
  // Split on the full stop and its ideographic and full-width forms, which
  // the mapping turns into "." anyway.
  std::vector<std::u32string> labels(1);
  for (char32_t c : text::decode_utf8(domain)) {
    if (c == '.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61) {
      labels.emplace_back();
    } else {
      labels.back() += c;
    }
  }
  std::string out;
  for (size_t i = 0; i < labels.size(); ++i) {
    auto label = label_to_ascii(labels[i]);
    if (!label) return bad;
    if (i) out += '.';
    out += *label;
  }
  if (out.empty()) return bad;
  return out;
}

}  // namespace orv
