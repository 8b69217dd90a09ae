#include "app/page_recovery.h"

#include <algorithm>
#include <utility>

#include "app/grants.h"
#include "core/json.h"
#include "lib/url.h"

namespace orv {

RetrySchedule::RetrySchedule(Duration first, Duration longest)
    : first_(std::min(first, longest)), longest_(longest), next_(first_) {}

RetrySchedule::Duration RetrySchedule::next() {
  const Duration pause = next_;
  // With the defaults the pauses run 2, 4, 8, 16, 32, 60, 60 seconds.
  next_ = std::min(next_ * 2, longest_);
  return pause;
}

CrashBudget::CrashBudget(size_t limit, Clock::duration period) : limit_(limit), period_(period) {}

bool CrashBudget::record(Clock::time_point now) {
  ends_.push_back(now);
  while (!ends_.empty() && now - ends_.front() >= period_) ends_.pop_front();
  // With limit 3, the third end still counted returns false.
  return ends_.size() < limit_;
}

}  // namespace orv

namespace orv {
namespace {

constexpr std::string_view kDetailsMark = "/*details*/null";

// JSON that can stand in a <script> element: nothing in it can end the
// element or open a comment.
std::string script_safe_json(const Json& value) {
  const std::string json = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string_view load_problem_text(LoadProblem problem) {
  switch (problem) {
    case LoadProblem::ConnectionRefused:
      return "Nothing is answering at the app's address: its server refused the connection. It may be down or "
             "restarting.";
    case LoadProblem::TimedOut:
      return "The app's server took too long to answer.";
    case LoadProblem::NoRoute:
      return "This computer has no network path to the app's server: it may be offline.";
    case LoadProblem::NameNotFound:
      return "The app's server name could not be found: this computer may be offline, or the name may be wrong.";
    case LoadProblem::SecureConnection:
      return "The secure connection to the app's server failed.";
    case LoadProblem::ConnectionFailed:
      return "The connection to the app's server failed.";
    case LoadProblem::Unreachable:
      break;
  }
  return "The app's server could not be reached.";
}

std::string answer_limit_detail(std::chrono::milliseconds limit) {
  return "no answer within " + std::to_string(static_cast<long>(limit.count() / 1000)) + " s";
}

std::vector<std::string> certificate_reasons(unsigned problems, std::string_view address) {
  const std::string host = page_domain(address);
  const std::pair<unsigned, std::string> reasons[] = {
      {kCertificateUnknownAuthority, "Untrusted certificate: it is not signed by an authority this computer trusts."},
      {kCertificateBadIdentity, "Name mismatch: the certificate was issued for another name than " +
                                    (host.empty() ? std::string("this server") : host) + "."},
      {kCertificateExpired, "Expired certificate: its validity period has ended."},
      {kCertificateNotActivated, "Certificate not valid yet: its validity period has not begun."},
      {kCertificateRevoked, "Revoked certificate: its issuer has withdrawn it."},
      {kCertificateInsecure, "Insecure certificate: it relies on an algorithm that is not safe."},
      {kCertificateInvalid,
       "Invalid certificate: it is not signed by an authority this computer trusts, or it breaks a rule every "
       "certificate must keep."},
      {kCertificateUnchecked, "The certificate could not be checked."},
  };
  std::vector<std::string> out;
  for (const auto& [bit, text] : reasons) {
    if (problems & bit) out.push_back(text);
  }
  if (out.empty()) out.emplace_back("The certificate was refused.");
  return out;
}

std::string offline_document(std::string_view page, const OfflineDetails& details) {
  Json json = Json::object();
  json["address"] = details.address;
  json["problem"] = details.problem;
  json["detail"] = details.detail;
  json["certificate"] = !details.certificate_reasons.empty();
  json["reasons"] = details.certificate_reasons;
  json["retry_seconds"] = static_cast<long>((details.retry_in.count() + 999) / 1000);
  std::string html(page);
  if (const auto at = html.find(kDetailsMark); at != std::string::npos) {
    html.replace(at, kDetailsMark.size(), script_safe_json(json));
  }
  return html;
}

std::string_view page_end_text(PageEnd end) {
  switch (end) {
    case PageEnd::Crashed:
      return "crashed";
    case PageEnd::OutOfMemory:
      return "exceeded its memory limit";
    case PageEnd::EndedByProgram:
      return "was ended by the program";
    case PageEnd::Unresponsive:
      return "stopped responding";
    case PageEnd::FailedToStart:
      return "could not start";
    case PageEnd::Ended:
      break;
  }
  return "ended";
}

std::string recovered_address(std::string_view current) {
  return std::string(current.substr(0, current.find_first_of("?#"))) + "?recovered";
}

CrashPlan plan_after_crash(const WindowRow& row, PageEnd end, std::string_view shown, bool showing_offline,
                           std::string_view previous, std::string_view operator_url, CrashBudget& crashes,
                           CrashBudget::Clock::time_point now) {
  const std::string what(page_end_text(end));
  CrashPlan plan;
  switch (row.kind) {
    case WindowKind::BrowsingView:
      // Never reloaded by itself: the page may have been what brought the
      // process down, and acting stays off until the user loads a page.
      plan.notice = CrashPlan::Notice::Stopped;
      plan.reload_target = std::string(shown);
      plan.text = "This page crashed (its web process " + what + "). Acting on it is off until a page is loaded again.";
      return plan;
    case WindowKind::OperatorApp:
      // Showing the offline document: the address it stands for.
      plan.reload_target = showing_offline ? std::string(previous) : std::string(shown.empty() ? operator_url : shown);
      break;
    case WindowKind::LocalPage:
      plan.reload_target =
          recovered_address(shown.empty() ? std::string(kLocalOrigin) + std::string(row.page) : std::string(shown));
      break;
  }
  if (crashes.record(now)) {
    plan.notice = CrashPlan::Notice::Reloaded;
    plan.text = "This window's page stopped (its web process " + what + ") and was loaded again.";
    plan.reload = !plan.reload_target.empty();
  } else {
    plan.notice = CrashPlan::Notice::Stopped;
    plan.text = "This window's page stopped again (its web process " + what +
                "), three times within a minute, so it is not reloaded by itself.";
  }
  return plan;
}

}  // namespace orv
