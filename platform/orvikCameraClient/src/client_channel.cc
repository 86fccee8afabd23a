#include "client_channel.h"

namespace orvikCamera::implementation {

ClientChannel::ClientChannel(const std::string& endpoint, Role role, std::shared_ptr<spdlog::logger> logger,
                             Hooks hooks)
    : CommunicationManagerBase(endpoint, role, std::move(logger), "orvikCameraClient"), m_hooks(std::move(hooks)) {}

std::shared_ptr<ClientChannel> ClientChannel::Create(const std::string& endpoint, Role role,
                                                     std::shared_ptr<spdlog::logger> logger, Hooks hooks) {
  std::shared_ptr<ClientChannel> channel(new ClientChannel(endpoint, role, std::move(logger), std::move(hooks)));
  channel->Start();
  return channel;
}

ClientChannel::~ClientChannel() {
  if (!IsDisposed()) Dispose();
}

void ClientChannel::OnMessage(const CameraMessage& message) {
  if (m_hooks.message) m_hooks.message(*this, message);
}

void ClientChannel::OnConnected() {
  if (m_hooks.connected) m_hooks.connected(*this);
}

void ClientChannel::OnDisconnected() {
  if (m_hooks.disconnected) m_hooks.disconnected(*this);
}

}  // namespace orvikCamera::implementation
