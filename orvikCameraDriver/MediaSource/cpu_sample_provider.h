// The client provider of the shared-memory path: maps the section of each FrameBuffer message,
// copies, converts or scales its NV12 frame into the sample and returns buffers to the producer.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "camera_message.h"
#include "sample_provider_base.h"

namespace orvikCamera::implementation {

class CommunicationDispatcher;

class CPUSampleProvider : public SampleProviderBase {
 public:
  CPUSampleProvider(UINT32 width, UINT32 height, IMFMediaType* mediaType,
                    std::shared_ptr<CommunicationDispatcher> dispatcher);
  ~CPUSampleProvider() override;

  HRESULT UploadLandingPage(const BYTE* data, std::uint64_t size);
  HRESULT GetSample(winrt::com_ptr<IMFSample>& sample) override;

  // The producer went away: its buffers (and their handles) are gone, so the previous frame is
  // forgotten and the landing copy shows until a new frame arrives.
  void ForgetFrames();

  // Whether a FrameBuffer record describes an NV12 frame whose planes lie within its byte count.
  static bool FrameFitsSection(const CameraMessage& message);

  static constexpr const char* kReportFile = "CPUSampleProvider";
  static constexpr const char* kReportClass = "orvikCamera::implementation::CPUSampleProvider::";

 private:
  // Writes the frame of `message` into the locked buffer; false when its section cannot be mapped.
  bool WriteFrame(const CameraMessage& message, BYTE* dest, LONG pitch, bool& scaled);
  // Accepts `m` as the frame to show (refused frames are released and the previous one stays).
  void AcceptFrame(CameraMessage& m);

  // Read-only views of the sections seen since the producer connected, kept until it goes: a
  // fresh mapping of a frame-sized section costs more than the frame's copy.
  struct View {
    const BYTE* data = nullptr;
    SIZE_T size = 0;
  };
  const BYTE* MapSection(std::uint64_t handle, SIZE_T size);
  void UnmapAll();
  static constexpr size_t kMaxViews = 16;
  std::map<std::uint64_t, View> m_views;

  std::shared_ptr<CommunicationDispatcher> m_spDispatcher;
  std::vector<BYTE> m_scalingBuffer;
  std::vector<BYTE> m_landingCopy;
  CameraMessage m_previousFrame{};
};

}  // namespace orvikCamera::implementation
