/*
 * Builds the variable list for a shell by layering three sources. build_shell_environment reads
 * the files, the two parse functions turn their text into lists through one shared line scanner,
 * and merge_shell_environment folds the lists together. Entries go in through set or after a
 * failed lookup, so a name appears once per list under the rule in force. References in the user's
 * files are resolved against the program's variables alone, so one definition does not see
 * another. Missing or unreadable sources count as empty, and no error is reported.
 */
#include "harness_term/shell_env.h"

#include <algorithm>
#include <system_error>

#include "core/files.h"
#include "core/os.h"
#include "core/text.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

bool same_name(std::string_view a, std::string_view b, NameRule rule) {
  if (rule == NameRule::CaseSensitive) return a == b;
  return text::to_lower_ascii(a) == text::to_lower_ascii(b);
}

std::string* find_mut(EnvList& env, std::string_view name, NameRule rule) {
  for (auto& [n, v] : env)
    if (same_name(n, name, rule)) return &v;
  return nullptr;
}

// A later definition replaces the value in place; the first spelling and
// position of the name stay.
void set(EnvList& env, std::string_view name, std::string value, NameRule rule) {
  if (auto* v = find_mut(env, name, rule)) {
    *v = std::move(value);
  } else {
    env.emplace_back(std::string(name), std::move(value));
  }
}

// No digit may come first: "A1" passes, "1A" and "" fail. expand also relies on this to find where
// a bare $NAME ends.
bool valid_name(std::string_view name) {
  if (name.empty()) return false;
  const auto ok = [](char c, bool first) {
    return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (!first && c >= '0' && c <= '9');
  };
  for (size_t i = 0; i < name.size(); ++i)
    if (!ok(name[i], i == 0)) return false;
  return true;
}

// The size check keeps a lone quote, which is its own first and last character, from counting as a
// pair.
std::string_view strip_quotes(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

// Calls fn(name, raw value) for each assignment line.
template <class F>
void for_each_assignment(std::string_view text, F&& fn) {
  size_t pos = 0;
  // Ends once pos is size + 1. "A=1\n" has size 4: the first pass moves pos to 4, the second sees
  // an empty line and moves it to 5.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Leading and trailing blanks around the whole line carry no meaning.
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    // Exactly one blank goes with the word. A blank left before the name or the '=' makes
    // valid_name fail, so "A = 1" is dropped.
    if (line.substr(0, 7) == "export ") line.remove_prefix(7);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, eq);
    if (!valid_name(name)) continue;
    // Splitting at the first '=' keeps later ones: "A=b=c" gives "b=c". Both views point into
    // text, so fn must copy what it keeps.
    fn(name, strip_quotes(line.substr(eq + 1)));
  }
}

// Inserted values are not scanned again, so a '$' inside a variable's value stays. With HOME=/h
// and X unset, "$HOME/bin:${X}" becomes "/h/bin:".
std::string expand(std::string_view value, const EnvList& against) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\' && i + 1 < value.size() && (value[i + 1] == '$' || value[i + 1] == '\\')) {
      out += value[++i];
      continue;
    }
    if (c != '$' || i + 1 >= value.size()) {
      out += c;
      continue;
    }
    std::string_view name;
    size_t next = i + 1;
    if (value[next] == '{') {
      const size_t close = value.find('}', next + 1);
      if (close == std::string_view::npos) {
        out += c;
        continue;
      }
      name = value.substr(next + 1, close - next - 1);
      next = close + 1;
    } else {
      // Grows the name while it stays valid, so "$HOME-x" reads HOME. In "$1" the name stays empty
      // and the '$' is kept as text.
      size_t e = next;
      while (e < value.size() && valid_name(value.substr(next, e - next + 1))) ++e;
      name = value.substr(next, e - next);
      next = e;
    }
    if (!valid_name(name)) {
      out += c;
      continue;
    }
    if (const auto* v = find_env(against, name)) out += *v;
    // next is the index behind the reference, and the loop adds one. For "${A}b" next is 4, so i
    // becomes 3.
    i = next - 1;
  }
  return out;
}

}  // namespace

EnvRules linux_env_rules() { return {NameRule::CaseSensitive, "PATH", ':'}; }
EnvRules windows_env_rules() { return {NameRule::CaseInsensitive, "Path", ';'}; }

const std::string* find_env(const EnvList& env, std::string_view name, NameRule rule) {
  for (const auto& [n, v] : env)
    if (same_name(n, name, rule)) return &v;
  return nullptr;
}

EnvList merge_shell_environment(const EnvSources& sources, const EnvRules& rules) {
  const NameRule rule = rules.names;
  EnvList env;
  for (const auto& [n, v] : sources.program) set(env, n, v, rule);
  for (const auto& [n, v] : sources.machine) {
    if (text::to_lower_ascii(n) == "username") continue;
    set(env, n, v, rule);
  }
  for (const auto& [n, v] : sources.user) {
    if (same_name(n, rules.path_name, rule)) {
      // Empty parts are skipped: an empty entry in a search path means the
      // current folder.
      std::string* path = find_mut(env, rules.path_name, rule);
      if (!path) {
        env.emplace_back(n, v);
      } else if (path->empty()) {
        *path = v;
      } else if (!v.empty()) {
        *path += rules.path_separator;
        *path += v;
      }
      continue;
    }
    set(env, n, v, rule);
  }
  // The first pass gave the user's path something to append to; this one restores the program's
  // values. With PATH /a, /b and /c from program, machine and user, it goes /a, /b, /b:/c and back
  // to /a. The joined path stays only when the program has none.
  for (const auto& [n, v] : sources.program) set(env, n, v, rule);
  set(env, "TERM", "xterm-256color", rule);
  return env;
}

EnvList parse_machine_environment(std::string_view text) {
  EnvList out;
  for_each_assignment(text, [&](std::string_view name, std::string_view value) {
    set(out, name, std::string(value), NameRule::CaseSensitive);
  });
  return out;
}

EnvList parse_user_environment(std::string_view text, const EnvList& against) {
  EnvList out;
  for_each_assignment(text, [&](std::string_view name, std::string_view value) {
    set(out, name, expand(value, against), NameRule::CaseSensitive);
  });
  return out;
}

EnvPaths default_env_paths(const EnvList& program) {
  EnvPaths paths{"/etc/environment", {}};
  const auto* xdg = find_env(program, "XDG_CONFIG_HOME");
  const auto* home = find_env(program, "HOME");
  if (xdg && !xdg->empty() && (*xdg)[0] == '/') {
    paths.user_dir = files::path_from_utf8(*xdg) / "environment.d";
  } else if (home && !home->empty()) {
    paths.user_dir = files::path_from_utf8(*home) / ".config" / "environment.d";
  }
  return paths;
}

EnvList build_shell_environment(const EnvList& program, const EnvPaths& paths) {
  EnvSources sources;
  sources.program = program;
  if (!paths.machine_file.empty()) {
    if (const auto text = files::read_file(paths.machine_file)) sources.machine = parse_machine_environment(*text);
  }
  if (!paths.user_dir.empty()) {
    std::vector<fs::path> confs;
    std::error_code ec;
    // The error-code overloads keep a missing folder from throwing. An error on the way ends the
    // walk, and the files found so far still count.
    for (fs::directory_iterator it(paths.user_dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() == ".conf" && it->is_regular_file(ec)) confs.push_back(it->path());
    }
    // Directory order is unspecified, and a later file wins. Names compare as text, so "10-a.conf"
    // comes before "9-b.conf".
    std::sort(confs.begin(), confs.end(), [](const fs::path& a, const fs::path& b) {
      return files::utf8_of(a.filename()) < files::utf8_of(b.filename());
    });
    for (const auto& file : confs) {
      const auto text = files::read_file(file);
      if (!text) continue;
      // A name set in two files keeps only the later value, and that goes for the path too: the
      // merge appends one user path, not one per file.
      for (auto& [n, v] : parse_user_environment(*text, program))
        set(sources.user, n, std::move(v), NameRule::CaseSensitive);
    }
  }
  return merge_shell_environment(sources, linux_env_rules());
}

EnvList process_environment() { return os::environment(); }

}  // namespace orv
