#include "platform/linux/desktop/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "app/instance_handover.h"
#include "core/json.h"
#include "core/log.h"
#include "core/os_error.h"
#include "core/text.h"
#include "platform/linux/desktop/activation_gtk.h"
#include "platform/posix/fd.h"

namespace orv::gtk {
namespace {

std::string os_error(const std::string& what) { return what + ": " + os_error_text(); }

// $XDG_RUNTIME_DIR is private to the user by definition. Without it we make our
// own folder under /tmp and refuse one that someone else could have prepared.
Result<std::string> runtime_dir(const std::string& app_id) {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir == '/') {
    struct stat st {};
    if (::stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) return std::string(dir);
  }
  const std::string dir = "/tmp/" + app_id + "-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Error{os_error("cannot create " + dir)};
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return Error{os_error("cannot read " + dir)};
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return Error{dir + " is not a private folder of this user"};
  }
  return dir;
}

Result<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return Error{"socket path too long: " + path};
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// The message and its line break.
std::string handover_line(const std::vector<std::string>& args) {
  std::string cwd;
  if (char* dir = ::getcwd(nullptr, 0)) {
    cwd = dir;
    std::free(dir);
  }
  Json fields = Json::object();
  if (const std::string token = activation_token_from_environment(); !token.empty()) {
    fields["activation_token"] = text::utf8_lossy(token);
  }
  return handover_message(args, cwd, fields) + "\n";
}

// The running instance's answer to a hand-over message, once it has it.
constexpr std::string_view kTaken = "ok\n";

// One attempt of a second start to reach the running instance.
class HandOver {
 public:
  enum class State { Trying, Answered, Closed };

  HandOver(const sockaddr_un& address, std::string message) : address_(address), message_(std::move(message)) {}

  // Connects (again, after a failure), sends what the socket takes and reads
  // the answer, waiting at most `slice`. Closed: the instance read the whole
  // message and closed the connection without an answer (as one of an older
  // version does), or ended.
  State step(std::chrono::milliseconds slice) {
    if (!fd_ && !connect()) {
      std::this_thread::sleep_for(slice);
      return State::Trying;
    }
    const bool sending = sent_ < message_.size();
    pollfd ready{fd_.get(), static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    const int n = ::poll(&ready, 1, static_cast<int>(slice.count()));
    if (n <= 0) return State::Trying;
    if (ready.revents & POLLOUT) {
      const ssize_t wrote =
          ::send(fd_.get(), message_.data() + sent_, message_.size() - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (wrote > 0) sent_ += static_cast<size_t>(wrote);
      if (wrote < 0 && errno != EAGAIN && errno != EINTR) return fail();
    }
    if (ready.revents & (POLLIN | POLLHUP | POLLERR)) {
      char answer[16];
      const ssize_t got = ::recv(fd_.get(), answer, sizeof answer, MSG_DONTWAIT);
      if (got > 0) return State::Answered;  // only the instance writes here
      if (got == 0 && sent_ == message_.size()) return State::Closed;
      if (got == 0 || (errno != EAGAIN && errno != EINTR)) return fail();
    }
    return State::Trying;
  }

 private:
  bool connect() {
    fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sent_ = 0;
    // A Unix socket connects at once or not at all (EAGAIN: its queue is full).
    if (fd_ && ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address_), sizeof(address_)) == 0) return true;
    fd_.reset();
    return false;
  }
  State fail() {
    fd_.reset();
    return State::Trying;
  }

  sockaddr_un address_;
  std::string message_;
  UniqueFd fd_;
  size_t sent_ = 0;
};

}  // namespace

struct SingleInstance::Client {
  SingleInstance* owner;
  UniqueFd fd;  // closed with the client
  std::string data;
};

SingleInstance::~SingleInstance() {
  if (watch_) g_source_remove(watch_);
}

Result<SingleInstance::Role> SingleInstance::claim(const std::vector<std::string>& args,
                                                   std::chrono::milliseconds answer_wait) {
  auto dir = runtime_dir(app_id_);
  if (!dir) return Error{dir.error()};
  const std::string lock_path = *dir + "/" + app_id_ + ".lock";
  const std::string socket_path = *dir + "/" + app_id_ + ".sock";
  auto address = socket_address(socket_path);
  if (!address) return Error{address.error()};

  // Close-on-exec: a child (a shell, the agent CLI) must never keep the lock
  // alive after this process is gone.
  lock_fd_.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock_fd_) return Error{os_error("cannot open " + lock_path)};

  HandOver hand_over(*address, handover_line(args));
  const auto deadline = std::chrono::steady_clock::now() + answer_wait;
  bool closed = false;  // the instance took the message and closed without an answer
  while (::flock(lock_fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return Error{os_error("cannot lock " + lock_path)};
    // The lock is still held after the connection closed: its holder lives
    // and has the message.
    if (closed) {
      log::info("single-instance", "another instance runs; handed over to it");
      return Role::HandedOver;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      log::error("single-instance", "the instance holding ", lock_path, " does not answer");
      lock_fd_.reset();
      return Role::NotAnswering;
    }
    switch (hand_over.step(std::chrono::milliseconds(50))) {
      case HandOver::State::Answered:
        log::info("single-instance", "another instance runs; handed over to it");
        return Role::HandedOver;
      case HandOver::State::Closed:
        closed = true;
        break;
      case HandOver::State::Trying:
        break;
    }
  }

  // We hold the lock, so any socket file there is a leftover.
  ::unlink(socket_path.c_str());
  listen_fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listen_fd_) return Error{os_error("cannot create a socket")};
  const mode_t old_mask = ::umask(0077);
  const int bound = ::bind(listen_fd_.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un));
  ::umask(old_mask);
  if (bound != 0) return Error{os_error("cannot bind " + socket_path)};
  if (::listen(listen_fd_.get(), 16) != 0) return Error{os_error("cannot listen on " + socket_path)};
  log::info("single-instance", "running instance; hand-over socket ", socket_path);
  return Role::Running;
}

std::string SingleInstance::activation_token(const Json& message) {
  const auto token = message.find("activation_token");
  return token != message.end() && token->is_string() ? token->get<std::string>() : "";
}

void SingleInstance::listen(std::function<void(const Json&)> on_message) {
  if (!listen_fd_) return;
  on_message_ = std::move(on_message);
  watch_ = g_unix_fd_add(listen_fd_.get(), G_IO_IN, &SingleInstance::on_incoming, this);
}

gboolean SingleInstance::on_incoming(gint fd, GIOCondition, gpointer self) {
  auto* instance = static_cast<SingleInstance*>(self);
  for (;;) {
    UniqueFd client(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client) break;
    // Only our own user may bring the window forward.
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
      log::warn("single-instance", "refused a hand-over from another user");
      continue;
    }
    const int client_fd = client.get();
    g_unix_fd_add(client_fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &SingleInstance::on_client_data,
                  new Client{instance, std::move(client), {}});
  }
  return G_SOURCE_CONTINUE;
}

gboolean SingleInstance::on_client_data(gint fd, GIOCondition, gpointer data) {
  auto* client = static_cast<Client*>(data);
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof(buffer));
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
  if (n > 0) client->data.append(buffer, static_cast<size_t>(n));
  const size_t end = client->data.find('\n');
  if (n > 0 && end == std::string::npos && client->data.size() <= kMaxHandoverMessage) return G_SOURCE_CONTINUE;

  // A whole line, the end of the stream, an error or too much: done with it.
  const auto message = read_handover_message(std::string_view(client->data).substr(0, end));
  if (message) {
    log::info("single-instance", "a second start handed over (", (*message).value("args", Json::array()).size(),
              " arguments)");
    // The second start waits for this before it ends.
    (void)::send(fd, kTaken.data(), kTaken.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (client->owner->on_message_) client->owner->on_message_(*message);
  } else {
    log::warn("single-instance", "ignored a malformed hand-over message: ", message.error());
  }
  delete client;
  return G_SOURCE_REMOVE;
}

}  // namespace orv::gtk
