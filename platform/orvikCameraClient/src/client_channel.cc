/*
 * Turns the virtual callbacks of a communication manager into calls of functions supplied by the
 * application. Create builds the channel and starts it, and from then on messages and connection
 * changes arrive through the overrides. Each override skips an unset hook and runs a set one
 * inside Guarded, so an exception ends in the log and not in the caller.
 */
#include "client_channel.h"

#include <exception>

#include <fmt/format.h>

namespace orvikCamera::implementation {

ClientChannel::ClientChannel(const std::string& endpoint, Role role, std::shared_ptr<spdlog::logger> logger,
                             Hooks hooks)
    : CommunicationManagerBase(endpoint, role, std::move(logger), "orvikCameraClient"), m_hooks(std::move(hooks)) {}

std::shared_ptr<ClientChannel> ClientChannel::Create(const std::string& endpoint, Role role,
                                                     std::shared_ptr<spdlog::logger> logger, Hooks hooks) {
  std::shared_ptr<ClientChannel> channel(new ClientChannel(endpoint, role, std::move(logger), std::move(hooks)));
  // Start comes after construction, so virtual calls it leads to reach this class's overrides;
  // from the base constructor they would not.
  channel->Start();
  return channel;
}

ClientChannel::~ClientChannel() {
  // Done here because m_hooks and the overrides are gone once the base destructor runs.
  if (!IsDisposed()) Dispose();
}

// A failure in the application's handling must not count against the link's set-ups.
template <typename F>
void ClientChannel::Guarded(const char* what, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    GetLogger()->error(fmt::format("Camera client {} failed: {}. Bind: {}", what, e.what(), GetEndpoint()));
  } catch (...) {
    GetLogger()->error(fmt::format("Camera client {} failed. Bind: {}", what, GetEndpoint()));
  }
}

void ClientChannel::OnMessage(const CameraMessage& message) {
  if (m_hooks.message) Guarded("message handling", [&] { m_hooks.message(*this, message); });
}

void ClientChannel::OnConnected() {
  if (m_hooks.connected) Guarded("connection handling", [&] { m_hooks.connected(*this); });
}

void ClientChannel::OnDisconnected() {
  if (m_hooks.disconnected) Guarded("disconnection handling", [&] { m_hooks.disconnected(*this); });
}

}  // namespace orvikCamera::implementation
