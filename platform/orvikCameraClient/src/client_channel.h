// One endpoint of the application side, with its hooks set before it starts.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "communication_manager_base.h"

namespace orvikCamera::implementation {

class ClientChannel : public CommunicationManagerBase {
 public:
  // A hook may be left empty, and its event is then ignored. What a hook throws is logged and goes
  // no further.
  struct Hooks {
    std::function<void(ClientChannel&, const CameraMessage&)> message;
    std::function<void(ClientChannel&)> connected;
    std::function<void(ClientChannel&)> disconnected;
  };

  static std::shared_ptr<ClientChannel> Create(const std::string& endpoint, Role role,
                                               std::shared_ptr<spdlog::logger> logger, Hooks hooks);
  ~ClientChannel();

  void OnMessage(const CameraMessage& message) override;
  void OnConnected() override;
  void OnDisconnected() override;

 private:
  // Private, so that other code has to go through Create, which also starts the channel.
  ClientChannel(const std::string& endpoint, Role role, std::shared_ptr<spdlog::logger> logger, Hooks hooks);
  template <typename F>
  void Guarded(const char* what, F&& f);

  // Filled by the constructor and not changed by this class afterwards, so the overrides read it
  // without a lock.
  Hooks m_hooks;
};

}  // namespace orvikCamera::implementation
