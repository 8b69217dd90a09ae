// Who may call what. Every call carries the label of the calling window and the
// origin of the calling document, both taken from the web engine. They are
// checked against a fixed table compiled into the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv {

// The origin of the program's own compiled-in pages.
inline constexpr std::string_view kLocalOrigin = "orvaneos://localhost";

struct Caller {
  std::string label;   // window label
  std::string origin;  // serialised origin of the calling document; "" when the engine gave none
};

enum class ContextKind { Local, Remote };

// A calling context of a grant: local pages, or remote documents whose origin
// matches a pattern. A pattern is "scheme://host[:port]" (exact) or
// "scheme://*" / "scheme://*/*" (any host of that scheme).
struct ContextPattern {
  ContextKind kind;
  std::string pattern;  // remote only
};

struct CapabilitySet {
  std::string identifier;  // "default", "remote-main", "browser-view"
  std::vector<ContextPattern> contexts;
  std::vector<std::string> windows;      // exact labels
  std::vector<std::string> permissions;  // command and facility names
};

class Grants {
 public:
  // operator_origin: scheme and host of the operator web app, no trailing slash.
  explicit Grants(std::string operator_origin);
  // Other sets than the program's (tests).
  explicit Grants(std::vector<CapabilitySet> sets) : sets_(std::move(sets)) {}

  bool allowed(std::string_view name, const Caller& caller) const;

  const std::vector<CapabilitySet>& sets() const { return sets_; }

 private:
  std::vector<CapabilitySet> sets_;
};

// "Command <name> not allowed by ACL": the one text of every refusal.
std::string refusal_text(std::string_view name);

// Does a remote origin match a pattern of the grants?
bool origin_matches(std::string_view pattern, std::string_view origin);

}  // namespace orv
