// The camera service itself: keeps the frame-buffer allocator and the process-launch pipe alive
// while a user session is active.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "allocator.h"
#include "pipe_ipc.h"
#include "service_base.h"

class CWindowsServiceImpl : public CServiceBase {
 public:
  static constexpr const wchar_t* kServiceName = L"orvikService";

  // `installationDirectory`: the application's folder, which the workers check their peers
  // against.
  explicit CWindowsServiceImpl(std::string installationDirectory);
  ~CWindowsServiceImpl() override;

  bool HasWorkers();

 protected:
  void OnStart(DWORD argc, LPWSTR* argv) override;
  void OnStop() override;
  void OnSessionChange(DWORD eventType, LPVOID eventData) override;

 private:
  void Restore();
  void Drop();

  const std::string m_installationDirectory;
  std::mutex m_lock;
  std::shared_ptr<orvikCamera::implementation::Allocator> m_spAllocator;
  std::shared_ptr<orvikCamera::implementation::PipeIPC> m_spPipe;
};
