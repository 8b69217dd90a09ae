/*
 * Queries a local model server over HTTP and folds each outcome, good or bad, into a JSON object.
 * The base address comes from base_url(), which hands the environment's value to base_url_from();
 * callers pass it on to status() or chat(), which append their own path and run one bounded
 * request. The bodies then go to model_names() and chat_reply_from(), which work on text alone and
 * so need no server.
 */
#include "ollama/client.h"

#include "core/json.h"
#include "core/os.h"
#include "core/text.h"
#include "lib/http.h"

namespace orv::ollama {
namespace {

// Sets the same three keys whatever the outcome; a missing error becomes JSON null, not an absent
// key.
Json chat_reply(bool ok, std::string text, std::optional<std::string> error) {
  Json reply = Json::object();
  reply["ok"] = ok;
  reply["text"] = std::move(text);
  reply["error"] = error ? Json(std::move(*error)) : Json(nullptr);
  return reply;
}

}  // namespace

std::string base_url_from(const std::optional<std::string_view>& ollama_host) {
  if (ollama_host && text::is_valid_utf8(*ollama_host)) {
    const auto host = text::trim(*ollama_host);
    if (!host.empty()) {
      if (host.starts_with("http")) return std::string(host);
      return "http://" + std::string(host);
    }
  }
  return "http://localhost:11434";
}

std::string base_url() {
  const std::optional<std::string> value = os::env("OLLAMA_HOST");
  // The view points into `value`, which must therefore outlive the call; the result is a string of
  // its own.
  return base_url_from(value ? std::optional<std::string_view>(*value) : std::nullopt);
}

Json status(const std::string& base, std::chrono::milliseconds limit) {
  Json result = Json::object();
  result["running"] = false;
  result["base"] = base;
  result["models"] = Json::array();

  http::Request request;
  request.url = base + "/api/tags";
  request.time_limit = limit;
  request.max_body = kMaxTagsBytes;
  auto response = http::perform(request);
  // No answer and an unsuccessful status look alike to the caller: the defaults set above, not
  // running and with no models.
  if (!response || !response->success()) return result;
  result["running"] = true;
  result["models"] = model_names(response->body);  // empty when cut off
  return result;
}

Json model_names(std::string_view body) {
  Json names = Json::array();
  // A failed parse becomes a null document, which is_object() rejects, so the result is an empty
  // array.
  const Json doc = parse_json(body).value_or(Json());
  if (doc.is_object()) {
    if (const auto models = doc.find("models"); models != doc.end() && models->is_array()) {
      for (const auto& model : *models) {
        if (!model.is_object()) continue;
        const auto name = model.find("name");
        if (name != model.end() && name->is_string()) names.push_back(*name);
      }
    }
  }
  return names;
}

Json chat(const std::string& base, const std::string& model, const Json& messages, std::chrono::milliseconds limit) {
  if (text::trim(model).empty()) return chat_reply(false, "", "No model selected.");

  Json body = Json::object();
  body["messages"] = messages;
  body["model"] = model;
  body["stream"] = false;
  http::Request request;
  request.method = "POST";
  request.url = base + "/api/chat";
  request.headers = {"Content-Type: application/json"};
  // With `replace`, invalid UTF-8 in the messages is substituted; the default handler would throw
  // here.
  request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  request.time_limit = limit;
  request.max_body = kMaxChatBytes;
  auto response = http::perform(request);
  if (!response) {
    return chat_reply(false, "",
                      "Couldn't reach Ollama at " + base + " \u2014 is it running? (" + response.error() + ")");
  }
  // Tested before the status, so a truncated body is neither quoted as an error detail nor parsed.
  if (response->cut_off) return chat_reply(false, "", "Bad response from Ollama: " + *response->cut_off);
  if (!response->success()) {
    std::string reason(http::standard_reason(response->status));
    if (reason.empty()) reason = "<unknown status code>";
    const std::string detail = text::excerpt(text::trim(response->body), http::kQuotedChars);
    return chat_reply(false, "",
                      "Ollama error (HTTP " + std::to_string(response->status) + " " + reason + "): " + detail);
  }
  return chat_reply_from(response->body);
}

Json chat_reply_from(std::string_view body) {
  auto parsed = parse_json(body);
  if (!parsed) return chat_reply(false, "", "Bad response from Ollama: " + parsed.error());
  const Json& doc = *parsed;
  // Stays empty when a level is missing or has the wrong type, so such bodies end in the same
  // error as an empty answer.
  std::string reply;
  if (doc.is_object()) {
    const auto message = doc.find("message");
    if (message != doc.end() && message->is_object()) {
      const auto content = message->find("content");
      if (content != message->end() && content->is_string()) reply = content->get<std::string>();
    }
  }
  // Trimming serves the test only: "  hi\n" is returned with its spaces, and " \n" counts as
  // nothing.
  if (text::trim(reply).empty()) {
    return chat_reply(false, std::move(reply),
                      "The model returned nothing (is it a chat model? embedding models like bge can't chat).");
  }
  return chat_reply(true, std::move(reply), std::nullopt);
}

}  // namespace orv::ollama
